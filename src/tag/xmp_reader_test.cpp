/*
 * Runs the XMP reading functions over packets built in memory and compares each result, flattened
 * to one string, with a literal. PACKET is a full packet, app1 wraps a payload as a JPEG segment,
 * and wrap puts a Description inside minimal markup. The first test drives the reader that stops
 * at the first Description's attributes. The second drives the reader that also takes child
 * elements, together with the toolkit lookup. Error texts are compared in full, positions
 * included.
 */
#include "tag/xmp_reader.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Flattens a result to name=value; pairs in the reader's order and puts "!" before an error, so
// one string comparison covers success and failure alike.
std::string render(std::string_view bytes) {
  auto properties = read_xmp_properties(as_bytes(bytes));
  if (!properties) return "!" + properties.error();
  std::string out;
  for (const auto& p : *properties) out += p.name + "=" + p.value + ";";
  return out;
}

// Builds one APP1 segment: marker, big-endian length, payload. The length counts its own two
// bytes, so a 28-byte payload is written as 30, bytes 00 1E. A payload past 65533 bytes would no
// longer fit the field.
std::string app1(std::string_view payload) {
  std::string out = "\xFF\xE1";
  out.push_back(static_cast<char>((payload.size() + 2) >> 8));
  out.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
  return out + std::string(payload);
}

// Copied from the string_view, whose length is explicit, so the closing zero byte is kept; a plain
// literal would end before it.
const std::string ID(XMP_APP1_ID);
const std::string PACKET =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"kestry 0.1.0\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
    "xmlns:Kestry=\"https://kestry.example/ns/1.0/\" Camera:Yaw=\"-0.0\" "
    "Kestry:SourceName=\"a &amp; b&#9;&#10;&#13;&lt;&quot;\"/></rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";
const std::string EXPECTED = "rdf:about=;Camera:Yaw=-0.0;Kestry:SourceName=a & b\t\n\r<\";";

// Puts 45 characters before the description, all on one line, and the expected columns rest on
// that. In the duplicate row the second K:n is character 26 of the description, hence column 71.
// The rdf prefix is left undeclared, which the rows expect the reader to accept.
std::string wrap(std::string_view description) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>" + std::string(description) +
         "</rdf:RDF></x:xmpmeta>";
}

TEST(XmpReader, Cases) {
  struct Row {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // The Exif segment comes first, so the reader has to pass over an APP1 segment that has another
  // identifier.
  const std::string jpeg = "\xFF\xD8" + app1(std::string("Exif\0\0MM", 8)) + app1(ID + PACKET) +
                           std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
  // The JPEG rows bound the search: an identifier cut to 28 bytes lacks its zero and does not
  // count, and a segment behind the start-of-scan marker FF DA is not found. In the markup rows a
  // mismatched tag before the first Description is an error, while one after its attributes goes
  // unread.
  const Row rows[] = {
      {"payload", ID + PACKET, EXPECTED},
      {"jpeg", jpeg, EXPECTED},
      {"bare packet with xpacket first", PACKET + "\n   \n", EXPECTED},
      {"identifier only", ID, "!XMP: no <x:xmpmeta> element"},
      {"nine bytes",
       "abcdefghi",
       "!XMP: the buffer is neither a JPEG, an APP1 payload nor a packet"},
      {"one byte", "<", "!XMP: the buffer is neither a JPEG, an APP1 payload nor a packet"},
      {"no xmpmeta",
       "<rdf:RDF></rdf:RDF>",
       "!XMP: the buffer is neither a JPEG, an APP1 payload nor a packet"},
      {"misspelt close", "<x:xmpmeta></x:xmpmata>", "!XMP: no </x:xmpmeta> close"},
      {"close before open",
       "</x:xmpmeta><x:xmpmeta>",
       "!XMP: the last </x:xmpmeta> close comes before the <x:xmpmeta> element"},
      {"invalid utf8",
       ID + "<x:xmpmeta>\xC0\xAF</x:xmpmeta>",
       "!XMP: the packet is not valid UTF-8"},
      {"no description",
       wrap("<rdf:Other/>"),
       "!XMP: no <rdf:Description> element inside the packet"},
      {"two descriptions", wrap("<rdf:Description a='1'/><rdf:Description b='2'/>"), "a=1;"},
      {"other prefix", wrap("<foo:Description a='1'/>"), "a=1;"},
      {"child properties only",
       wrap("<rdf:Description xmlns='u' xmlns:K='k'><K:x>1</K:x></rdf:Description>"),
       ""},
      {"children after attributes are not read",
       wrap("<rdf:Description a='1'><K:x>&bogus;</K:y></rdf:Description>"),
       "a=1;"},
      {"amp between words",
       wrap("<rdf:Description K:n='salt &amp; pepper'/>"),
       "K:n=salt & pepper;"},
      {"nbsp", wrap("<rdf:Description K:n='a&nbsp;b'/>"), "!XMP: K:n: unknown entity &nbsp;"},
      {"duplicate",
       wrap("<rdf:Description K:n='1' K:n='2'/>"),
       "!XMP: the attribute K:n appears twice in one element at line 1 column 71"},
      {"broken before description",
       wrap("<rdf:Bag></rdf:Seq><rdf:Description a='1'/>"),
       "!XMP: the end tag </rdf:Seq> does not match the start tag <rdf:Bag> at line 1 column 55"},
      {"xmp payload of 28 bytes",
       "\xFF\xD8" + app1(ID.substr(0, 28)) + "\xFF\xD9",
       "!XMP: the JPEG carries no APP1 XMP segment"},
      {"xmp after sos",
       std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + app1(ID + PACKET),
       "!XMP: the JPEG carries no APP1 XMP segment"},
      {"short jpeg", "\xFF\xD8\xFF\xD9", "!XMP: the JPEG carries no APP1 XMP segment"},
      {"extended xmp skipped",
       "\xFF\xD8" + app1(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "x") +
           app1(ID + PACKET),
       EXPECTED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render(row.bytes), row.expected);
  }
}

// What another writer may make of a packet: every Description, properties as attributes or as
// elements, read by name wherever they stand.
TEST(XmpReader, PropertiesInEveryFormAndTheToolkit) {
  const auto render_all = [](std::string_view bytes) {
    auto properties = read_xmp_all_properties(as_bytes(bytes));
    if (!properties) return "!" + properties.error();
    std::string out;
    for (const auto& p : *properties) {
      out += p.name + (p.structured ? "[]=" : "=") + p.value + ";";
    }
    return out;
  };
  struct Row {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // The exiftool row has three Descriptions, so rdf:about appears three times, and the empty
  // element Kestry:Empty is a property with an empty value. A packet without a Description gives
  // an empty list here, where read_xmp_properties fails.
  const Row rows[] = {
      {"as Kestry writes it", ID + PACKET, EXPECTED},
      {"as exiftool writes it back",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
       " <rdf:Description rdf:about=''\n  xmlns:Camera='c'>\n"
       "  <Camera:Yaw>-0.0</Camera:Yaw>\n </rdf:Description>\n"
       " <rdf:Description rdf:about=''\n  xmlns:Kestry='k'>\n"
       "  <Kestry:SourceName>a &amp; b&#9;</Kestry:SourceName>\n"
       "  <Kestry:Empty/>\n"
       " </rdf:Description>\n"
       " <rdf:Description rdf:about='' xmlns:xmp='x' xmp:Rating='3'/>\n"
       "</rdf:RDF>\n</x:xmpmeta>",
       "rdf:about=;Camera:Yaw=-0.0;rdf:about=;Kestry:SourceName=a & b\t;Kestry:Empty=;"
       "rdf:about=;xmp:Rating=3;"},
      {"a structured value is marked, what follows it is read",
       wrap("<rdf:Description><dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"
            "<K:x>1</K:x></rdf:Description>"),
       "dc:subject[]=a;K:x=1;"},
      {"elements outside a Description are no properties",
       wrap("<K:y>2</K:y><rdf:Description K:x='1'/>"),
       "K:x=1;"},
      {"no description", wrap("<rdf:Other/>"), ""},
      {"broken",
       wrap("<rdf:Description><K:x>1</K:y></rdf:Description>"),
       "!XMP: the end tag </K:y> does not match the start tag <K:x> at line 1 column 69"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render_all(row.bytes), row.expected);
    // The expected toolkit is picked by row name, so renaming either of these two rows changes
    // what is expected. The other rows use wrap, which writes no x:xmptk.
    EXPECT_EQ(read_xmp_toolkit(as_bytes(row.bytes)),
              row.name == "as Kestry writes it" ? std::optional<std::string>("kestry 0.1.0")
              : row.name == "as exiftool writes it back"
                  ? std::optional<std::string>("Image::ExifTool 12.57")
                  : std::nullopt);
  }
}

}  // namespace
}  // namespace kestry
