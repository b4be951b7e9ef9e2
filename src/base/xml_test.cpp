/*
 * Checks the XML tokenizer, the attribute reader and unescape, mostly through tables that pair a
 * document with the text it should render to. render and attributes_of turn a whole run, with its
 * error and position, into one string, so a row fixes the order, content and end of the run at
 * once. The last test only asks that walk_everything comes to an end on cut and altered documents.
 * Loops over next() are bounded, so a tokenizer that keeps returning events fails a test instead
 * of hanging it.
 */
#include "base/xml.h"

#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestry::xml {
namespace {

// Renders every event of a document on one line, or the events up to the error.
std::string render(std::string_view doc) {
  XmlTokenizer tokenizer(doc);
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto event = tokenizer.next();
    if (!event) return out + "!" + format_xml_error(event.error());
    switch (event->kind) {
      case XmlEventKind::StartTag:
        out += "<" + std::string(event->name) + "|" + std::string(event->attributes) + ">";
        break;
      case XmlEventKind::EmptyTag:
        out += "<" + std::string(event->name) + "|" + std::string(event->attributes) + "/>";
        break;
      case XmlEventKind::EndTag:
        out += "</" + std::string(event->name) + ">";
        break;
      case XmlEventKind::Text:
        out += "T[" + std::string(event->text) + "]";
        break;
      case XmlEventKind::EntityRef:
        out += "E[" + std::string(event->name) + "=" + event->resolved + "]";
        break;
      case XmlEventKind::CharRef:
        out += "C[" + std::string(event->name) + "=" + event->resolved + "]";
        break;
      case XmlEventKind::Eof:
        return out;
    }
  }
  // Reached after 1000 events with neither Eof nor an error; no expected text holds this marker,
  // so the row fails.
  return out + "(no end)";
}

TEST(XmlTokenizer, EventsAndErrors) {
  struct Row {
    std::string_view doc;
    std::string_view expected;
  };
  const Row rows[] = {
      {"", ""},
      {"<a/>", "<a|/>"},
      {"\xEF\xBB\xBF<a></a>", "<a|></a>"},
      {"<a x='1' y=\"2\">hi</a >", "<a| x='1' y=\"2\">T[hi]</a>"},
      {"<a>x &amp; y&#10;&#x41;&lt;&gt;&quot;&apos;</a>",
       "<a|>T[x ]E[amp=&]T[ y]C[#10=\n]C[#x41=A]E[lt=<]E[gt=>]E[quot=\"]E[apos=']</a>"},
      {"<?xml version='1.0'?><!-- c --><a><![CDATA[<b>]]>t<?pi x?></a>", "<a|>T[t]</a>"},
      {"<!DOCTYPE a [<!ENTITY e '>'>]><a/>", "<a|/>"},
      {"<a v='>'/>", "<a| v='>'/>"},
      {"<rdf:Description rdf:about=''/>", "<rdf:Description| rdf:about=''/>"},
      {"<a>&#x1F600;</a>", "<a|>C[#x1F600=\xF0\x9F\x98\x80]</a>"},
      // Errors say what and where.
      {"<a></b>", "<a|>!the end tag </b> does not match the start tag <a> at line 1 column 4"},
      {"</a>", "!the end tag </a> closes no open element at line 1 column 1"},
      {"<a>\n<b>", "<a|>T[\n]<b|>!the document ends inside the element <b> at line 2 column 4"},
      {"<a x='1", "!the document ends inside the start tag <a> at line 1 column 1"},
      {"<a><!-- x", "<a|>!the document ends inside a comment at line 1 column 4"},
      {"<a><![CDATA[x", "<a|>!the document ends inside a CDATA section at line 1 column 4"},
      {"<?x", "!the document ends inside a processing instruction at line 1 column 1"},
      {"<!DOCTYPE [", "!the document ends inside a <! declaration at line 1 column 1"},
      {"< a/>", "!a '<' that is not followed by a tag name at line 1 column 1"},
      {"<a <b>", "!a '<' inside the start tag <a> at line 1 column 4"},
      {"<a>&nbsp;</a>", "<a|>!unknown entity &nbsp; at line 1 column 4"},
      {"<a>&amp</a>", "<a|>!a '&' that does not start a reference at line 1 column 4"},
      {"<a>&#0;</a>",
       "<a|>!character reference &#0; names a character XML does not allow at line 1 column 4"},
      {"<a>&#xD800;</a>",
       "<a|>!character reference &#xD800; names a character XML does not allow at line 1 column "
       "4"},
      {"<a>&#x110000;</a>", "<a|>!malformed character reference &#x110000; at line 1 column 4"},
      {"<a>&#12a;</a>", "<a|>!malformed character reference &#12a; at line 1 column 4"},
      {"<a></a x>", "<a|>!unexpected character in the end tag </a> at line 1 column 8"},
      {"<a></a", "<a|>!the document ends inside an end tag at line 1 column 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.doc));
    EXPECT_EQ(render(row.doc), row.expected);
  }
}

TEST(XmlTokenizer, ErrorIsSticky) {
  // The tag after the bad end tag would give a valid event if the tokenizer went on, so a second
  // error shows that it stays stopped.
  XmlTokenizer tokenizer("</a><b/>");
  auto first = tokenizer.next();
  ASSERT_FALSE(first);
  auto second = tokenizer.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, first.error().message);
}

// Renders the attributes of the first tag of a document.
std::string attributes_of(std::string_view doc) {
  XmlTokenizer tokenizer(doc);
  auto event = tokenizer.next();
  // A tag the tokenizer itself refuses never reaches the reader, as in the row whose opening quote
  // has no partner.
  if (!event) return "tag error";
  XmlAttributeReader reader(doc, *event);
  std::string out;
  for (int guard = 0; guard < 100; ++guard) {
    auto attribute = reader.next();
    if (!attribute) return out + "!" + format_xml_error(attribute.error());
    // The result has two layers: the outer one holds an error, the inner one is empty when the tag
    // has no more attributes.
    if (!*attribute) return out;
    out += std::string((*attribute)->name) + "=" + std::string((*attribute)->raw_value) + ";";
  }
  return out + "(no end)";
}

TEST(XmlAttributeReader, StrictSyntax) {
  struct Row {
    std::string_view doc;
    std::string_view expected;
  };
  // Values come out raw, with references unresolved and quotes of the other kind kept. Columns
  // point at the spot: the second x of the duplicate row stands at column 10.
  const Row rows[] = {
      {"<a/>", ""},
      {"<a >", ""},
      {"<a x='1' y = \"2\"\n z='&amp;'/>", "x=1;y=2;z=&amp;;"},
      {"<a x='say \"hi\"' y=\"it's\">", "x=say \"hi\";y=it's;"},
      {"<a x=''>", "x=;"},
      {"<a x='1' x='2'>", "x=1;!the attribute x appears twice in one element at line 1 column 10"},
      {"<a x='1'y='2'>", "x=1;!an attribute must be preceded by white space at line 1 column 9"},
      {"<a x>", "!the attribute x has no '=' and value at line 1 column 5"},
      {"<a x=1>", "!the value of the attribute x is not quoted at line 1 column 6"},
      {"<a x='1\">", "tag error"},
      {"<a 1x='1'>", "!expected an attribute name at line 1 column 4"},
      {"<a x='<'>", "!the value of the attribute x holds a '<' at line 1 column 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.doc));
    EXPECT_EQ(attributes_of(row.doc), row.expected);
  }
}

TEST(XmlUnescape, ReferencesAndErrors) {
  EXPECT_EQ(unescape("a &amp; b&#9;&#x3c;").value(), "a & b\t<");
  EXPECT_EQ(unescape("plain").value(), "plain");
  EXPECT_EQ(unescape("&nbsp;").error(), "unknown entity &nbsp;");
  EXPECT_EQ(unescape("a & b").error(), "a '&' that does not start a reference");
  EXPECT_EQ(unescape("&#;").error(), "malformed character reference &#;");
  EXPECT_EQ(unescape("&#x;").error(), "malformed character reference &#x;");
  // The number exceeds 4294967295, the largest 32-bit value, so it must fail as malformed and not
  // wrap round to some other character.
  EXPECT_EQ(unescape("&#99999999999;").error(), "malformed character reference &#99999999999;");
}

// Walks every event and attribute of a document; returns the number of events.
int walk_everything(std::string_view doc) {
  XmlTokenizer tokenizer(doc);
  for (int events = 0; events < 10000; ++events) {
    auto event = tokenizer.next();
    // An error is as good an end as Eof here; neither is counted as an event.
    if (!event || event->kind == XmlEventKind::Eof) return events;
    if (event->kind == XmlEventKind::Text) (void)unescape(event->text);
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    XmlAttributeReader reader(doc, *event);
    for (int k = 0; k < 1000; ++k) {
      auto attribute = reader.next();
      // A bad attribute ends the walk of this tag only; the tokenizer goes on with the next event.
      if (!attribute || !*attribute) break;
      (void)unescape((*attribute)->raw_value);
    }
  }
  return -1;
}

TEST(XmlTokenizer, TruncatedAndMutatedDocumentsEndCleanly) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE k [<!ENTITY e 'x'>]><!-- c -->"
      "<k:a x='1' y=\"&amp;&#x41;\">t&lt;<b/><![CDATA[<]]>&#10;<c z='2'>u</c></k:a>";
  // The fixed seed gives the same documents on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string mutated = doc;
    // The first rounds cut the document to 0, 1, 2 bytes and so on, up to one byte short of its
    // full length. Later rounds keep the length and overwrite three positions, which may coincide.
    if (round < static_cast<int>(doc.size())) {
      mutated.resize(static_cast<std::size_t>(round));
    } else {
      for (int k = 0; k < 3; ++k) {
        // The written \0 is one of the choices; taking 1 off sizeof drops only the terminator that
        // the language adds, leaving 18 characters of 19.
        const char alphabet[] = "<>/&;#x'\"=?![]- a\0";
        mutated[random() % mutated.size()] = alphabet[random() % (sizeof alphabet - 1)];
      }
    }
    // An exact-size copy, so the address sanitizer sees any read past the end.
    auto copy = std::make_unique<char[]>(mutated.empty() ? 1 : mutated.size());
    std::copy(mutated.begin(), mutated.end(), copy.get());
    EXPECT_GE(walk_everything(std::string_view(copy.get(), mutated.size())), 0);
  }
}

}  // namespace
}  // namespace kestry::xml
