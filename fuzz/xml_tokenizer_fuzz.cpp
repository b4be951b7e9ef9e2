// The XML tokenizer, its attribute reader and the reference resolver.
#include "base/xml.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::text_of(data, size);
  xml::XmlTokenizer tokenizer(doc);
  std::size_t last_offset = 0;
  bool ended = false;
  for (std::size_t events = 0; events <= size + 1; ++events) {
    auto event = tokenizer.next();
    if (!event) {
      KESTRY_FUZZ_CHECK(event.error().offset <= size);
      (void)xml::format_xml_error(event.error());
      // After an error every later call gives the same error.
      const auto again = tokenizer.next();
      KESTRY_FUZZ_CHECK(!again && again.error().offset == event.error().offset);
      ended = true;
      break;
    }
    KESTRY_FUZZ_CHECK(event->offset <= size);
    KESTRY_FUZZ_CHECK(event->offset >= last_offset);
    last_offset = event->offset;
    if (event->kind == xml::XmlEventKind::Eof) {
      KESTRY_FUZZ_CHECK(tokenizer.depth() == 0);
      ended = true;
      break;
    }
    if (event->kind == xml::XmlEventKind::StartTag || event->kind == xml::XmlEventKind::EmptyTag) {
      xml::XmlAttributeReader attributes(doc, *event);
      for (std::size_t n = 0; n <= size; ++n) {
        const auto attribute = attributes.next();
        if (!attribute || !*attribute) break;
        KESTRY_FUZZ_CHECK((*attribute)->offset <= size);
        (void)xml::unescape((*attribute)->raw_value);
      }
    } else if (event->kind == xml::XmlEventKind::Text) {
      (void)xml::unescape(event->text);
    }
  }
  // Every event but the last consumes a byte at least, so the end or an error comes in time.
  KESTRY_FUZZ_CHECK(ended);
  (void)xml::resolve_reference(doc.substr(0, 16));
  return 0;
}
