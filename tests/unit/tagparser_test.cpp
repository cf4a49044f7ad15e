// The XML parser, its cases read into a whole tree (TagTree): fed whole, one byte at a time and
// split at every byte boundary (in two and in three), each must build the same tree every way.
// Then its storage, and its element handlers as the session uses them.
#include "tagparser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TagTree.h"
#include "TreeReader.h"

namespace {

using treereader::putChar;

// The tree as one line: {name @textPos open attr="value" text="..." [children]}; the position,
// "open" (an element whose start tag left it open), attributes, text and children only when set.
std::string dump(const TagNode& e) {
  std::string s = "{" + e.name;
  if (e.textPos != 0) s += " @" + std::to_string(e.textPos);
  if (!e.noEndTag) s += " open";
  for (const TagAttribute& at : e.attributes)
    s += " " + std::string(at.name()) + "=\"" + std::string(at.value()) + "\"";
  if (!e.text.empty()) s += " text=\"" + e.text + "\"";
  if (!e.children.empty()) {
    s += " [";
    for (size_t i = 0; i < e.children.size(); ++i) s += (i ? " " : "") + dump(*e.children[i]);
    s += "]";
  }
  return s + "}";
}

std::string dump(const TagTree& p) {
  return p.document() ? dump(*p.document()) : "none";
}

// What a parse ended in, to compare the ways of feeding the same bytes.
struct Outcome {
  std::string tree;
  int32_t state;
  bool complete;
  bool error;
  bool exhausted;
  bool operator==(const Outcome& o) const {
    return tree == o.tree && state == o.state && complete == o.complete && error == o.error &&
           exhausted == o.exhausted;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.tree << " state " << o.state << (o.complete ? " complete" : "")
             << (o.error ? " error" : "") << (o.exhausted ? " exhausted" : "");
}

Outcome outcome(const TagTree& p) {
  return {dump(p), p.state(), p.isComplete(), p.isError(), p.isExhausted()};
}

Outcome parseWhole(const std::string& input) {
  TagTree p;
  p.feed(input.data(), input.size());
  return outcome(p);
}

// Byte by byte through putChar; `results` receives what each byte gave.
Outcome parseBytes(const std::string& input, std::vector<int>* results = nullptr) {
  TagTree p;
  for (char c : input) {
    const int r = putChar(p, static_cast<unsigned char>(c));
    if (results) results->push_back(r);
  }
  return outcome(p);
}

// Whole, byte by byte, split in two at every boundary and in three at every pair of boundaries
// must all agree; returns the outcome.
Outcome parseEveryWay(const std::string& input) {
  const Outcome whole = parseWhole(input);
  EXPECT_FALSE(whole.exhausted);
  EXPECT_EQ(parseBytes(input), whole) << "byte by byte";
  for (size_t a = 1; a < input.size(); ++a) {
    for (size_t b = a; b < input.size(); ++b) {
      TagTree p;
      p.feed(input.data(), a);
      p.feed(input.data() + a, b - a);
      p.feed(input.data() + b, input.size() - b);
      const Outcome split = outcome(p);
      if (split == whole) continue;
      ADD_FAILURE() << "split at " << a << " and " << b << ": " << split << "\nwhole: " << whole;
      return whole;
    }
  }
  return whole;
}

// ---- Documents that parse ---------------------------------------------------------------------

struct TreeCase {
  const char* what;
  std::string input;
  std::string tree;  // dump of the document node
};

const TreeCase kTreeCases[] = {
    {"text and an empty-element tag inside an element", "<a>x<b/>y</a>",
     "{ [{a open text=\"xy\" [{b/ @1}]}]}"},
    {"entities stay as they are", "&lt;a&gt;", "{ text=\"&lt;a&gt;\"}"},
    {"end tag in another letter case", "<a></A>", "{ [{a open}]}"},
    {"line breaks and indentation are text", "<a>\n  <b/>\n</a>\r",
     "{ text=\"\r\" [{a open text=\"\n  \n\" [{b/ @3}]}]}"},
    {"a comment is not ended by --->", "<a><!-- x ---> y --><b/></a>", "{ [{a open [{b/}]}]}"},
    {"comment stores nothing", "x<!---->y", "{ text=\"xy\"}"},
    {"CDATA keeps a ]] that is not followed by >", "<![CDATA[a]]b]]>", "{ [{!CDATA a]]b}]}"},
    {"CDATA ]]]> keeps one ]", "<![CDATA[x]]]>", "{ [{!CDATA x]}]}"},
    {"CDATA with one ] and markup inside", "<![CDATA[<a>]b]]>", "{ [{!CDATA <a>]b}]}"},
    {"empty CDATA", "<![CDATA[]]>", "{ [{!CDATA }]}"},
    {"apostrophes may hold double quotes and vice versa", "<a x='say \"hi\"' y=\"it's\"/>",
     "{ [{a/ x=\"say \"hi\"\" y=\"it's\"}]}"},
    {"XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><r/>",
     "{ [{?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"} {r/}]}"},
    {"a ? inside an instruction stays",
     "<?pi a?b?"
     "?>",
     "{ [{?pi a?b?=\"\"}]}"},
    {"a quoted ? does not end an instruction", "<?pi a='?>'?>", "{ [{?pi a=\"?>\"}]}"},
    {"declaration is kept whole, quotes included", "<!DOCTYPE r \"x>y\"><r/>",
     "{ [{!DOCTYPE r \"x>y\"} {r/}]}"},
    {"empty declaration", "<!>", "{ [{!}]}"},
    {"blanks around = make three attributes", "<a x = \"1\"/>", "{ [{a/ x=\"\" =\"\" 1=\"\"}]}"},
    {"two separators start a token with the second", "<a  x=\"1\"/>", "{ [{a/  x=\"1\"}]}"},
    {"a separator right after < begins the name", "< a></ a>", "{ [{ a open}]}"},
    {"unquoted value ends at a separator", "<a x=1\ty=2\r\nz/>",
     "{ [{a/ x=\"1\" y=\"2\" \nz=\"\"}]}"},
    {"> inside a quoted value does not end the tag", "<a x=\"1>2\"></a>",
     "{ [{a open x=\"1>2\"}]}"},
    {"duplicate attributes are kept in order", "<p x=\"1\" x=\"2\"/>", "{ [{p/ x=\"1\" x=\"2\"}]}"},
    {"only the first = splits", "<a x=\"a=b\"/>", "{ [{a/ x=\"a=b\"}]}"},
    {"quotes inside a token are dropped", "<a x=\"1\"\"2\" y=a'b c'd/>",
     "{ [{a/ x=\"12\" y=\"ab cd\"}]}"},
    {"slash directly after an unquoted value", "<a x=1/>", "{ [{a/ x=\"1\"}]}"},
    {"attributes of a start tag", "<shape id=\"7\"></shape>", "{ [{shape open id=\"7\"}]}"},
    {"several top-level elements and text outside", "t<a/>u<b></b>v",
     "{ text=\"tuv\" [{a/ @1} {b @2 open}]}"},
    {"stray > in text", "a>b", "{ text=\"a>b\"}"},
    {"bytes from 0x80 up are ordinary", "<\xC3\xA9 \xC3\xA0=\"\xFF\">\xFE</\xC3\xA9>",
     "{ [{\xC3\xA9 open \xC3\xA0=\"\xFF\" text=\"\xFE\"}]}"},
    {"text positions count the parent's text", "ab<c>d<e/>f<g/></c>h<i/>",
     "{ text=\"abh\" [{c @2 open text=\"df\" [{e/ @1} {g/ @2}]} {i/ @3}]}"},
    // A tag with no token keeps its collected text as its name; ending in "/", it is closed at once
    // like any empty-element tag.
    {"no token but a closing slash", "<\"\"/>x", "{ text=\"x\" [{\"\"/}]}"},
    {"a quoted blank is a token", "<' '/>", "{ [{ /}]}"},
    {"no token, left open", "<\"\"></\"\">", "{ [{\"\" open}]}"},
    {"a lone blank before the slash is a token", "< />", "{ [{ /}]}"},
};

void PrintTo(const TreeCase& c, std::ostream* out) {
  *out << c.what;
}

class ParsesTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParsesTree, SameTreeWholeByteByByteAndSplit) {
  const TreeCase& c = GetParam();
  std::vector<int> results;
  const Outcome o = parseBytes(c.input, &results);
  EXPECT_EQ(o.tree, c.tree);
  EXPECT_TRUE(o.complete);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(results, std::vector<int>(c.input.size(), 0));
  parseEveryWay(c.input);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParsesTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// ---- Errors ----------------------------------------------------------------------------------

using Error = tagparser::Error;

struct ErrorCase {
  const char* what;
  std::string input;
  size_t errorAt;  // index of the byte that enters the error state
  int resultOfThatByte;
  Error error;
};

const ErrorCase kErrorCases[] = {
    {"mismatched end tag", "<a></b>", 6, -1, Error::kEndTagMismatch},
    {"end tag with a blank before >", "<a></a >", 7, -1, Error::kEndTagMismatch},
    {"named end tag at document level", "x</a>", 4, -1, Error::kEndTagMismatch},
    {"</> at document level would close the document node", "</>", 2, -1, Error::kEndTagMismatch},
    {"</> closing a named element", "<a></>", 5, -1, Error::kEndTagMismatch},
    {"<> gives 0 for its >", "a<>", 2, 0, Error::kEmptyTag},
    {"<!- not followed by -", "<!-x-->", 3, -1, Error::kCommentOpening},
    {"<![ with a wrong letter", "<![CDATX[x]]>", 7, -1, Error::kCdataOpening},
    {"<![ in lower case", "<![cdata[x]]>", 3, -1, Error::kCdataOpening},
    {"<![CDATA not followed by [", "<![CDATA x]]>", 8, -1, Error::kCdataOpening},
    {"error inside a nested element", "<a><b></a></b>", 9, -1, Error::kEndTagMismatch},
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.what;
}

class RefusesDocument : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusesDocument, ErrorIsFinalAndEveryLaterByteGivesMinusOne) {
  const ErrorCase& c = GetParam();
  const std::string input = c.input + "<z/>text</z>";
  std::vector<int> results;
  const Outcome o = parseBytes(input, &results);
  EXPECT_TRUE(o.error);
  EXPECT_FALSE(o.complete);
  EXPECT_EQ(o.state, tagparser::kError);
  for (size_t i = 0; i < results.size(); ++i) {
    const int expected = i < c.errorAt ? 0 : i == c.errorAt ? c.resultOfThatByte : -1;
    EXPECT_EQ(results[i], expected) << "byte " << i;
  }
  parseEveryWay(input);
}

// The error and the offset of the byte that caused it, wherever the pieces are cut.
TEST_P(RefusesDocument, SaysWhichErrorAtWhichByte) {
  const ErrorCase& c = GetParam();
  const std::string input = c.input + "<z/>text</z>";
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    TagTree p;
    p.feed(input.data(), cut);
    p.feed(input.data() + cut, input.size() - cut);
    ASSERT_EQ(p.error(), c.error) << "cut at " << cut;
    ASSERT_EQ(p.errorOffset(), c.errorAt) << "cut at " << cut;
    EXPECT_FALSE(p.isExhausted());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusesDocument, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// ---- Completeness ----------------------------------------------------------------------------

struct CompletenessCase {
  std::string input;
  int32_t state;
  bool complete;
};

const CompletenessCase kCompletenessCases[] = {
    {"", tagparser::kStart, false},
    {"x", tagparser::kText, true},
    {"<", tagparser::kAfterLt, false},
    {"<a", tagparser::kStartTag, false},
    {"<a x=\">\"", tagparser::kStartTag, false},
    {"<a>", tagparser::kText, false},
    {"<a><b/>", tagparser::kText, false},
    {"<a></a", tagparser::kEndTag, false},
    {"<a></a>", tagparser::kText, true},
    {"<!", tagparser::kAfterLtBang, false},
    {"<!-", tagparser::kAfterLtBangDash, false},
    {"<!-- x", tagparser::kComment, false},
    {"<!-- x -", tagparser::kCommentDash, false},
    {"<!-- x --", tagparser::kCommentDashDash, false},
    {"<!-- x -->", tagparser::kText, true},
    {"<!DOCTYPE", tagparser::kDeclaration, false},
    {"<?xml", tagparser::kInstruction, false},
    {"<?xml?", tagparser::kInstructionQuestion, false},
    {"<![CDA", tagparser::kCdataOpening, false},
    {"<![CDATA", tagparser::kCdataOpening, false},
    {"<![CDATA[x", tagparser::kCdata, false},
    {"<![CDATA[x]", tagparser::kCdataClose1, false},
    {"<![CDATA[x]]", tagparser::kCdataClose2, false},
    {"<![CDATA[x]]>", tagparser::kText, true},
};

void PrintTo(const CompletenessCase& c, std::ostream* out) {
  *out << '"' << c.input << '"';
}

class Completeness : public ::testing::TestWithParam<CompletenessCase> {};

TEST_P(Completeness, StateAndCompleteness) {
  const CompletenessCase& c = GetParam();
  const Outcome o = parseEveryWay(c.input);
  EXPECT_EQ(o.state, c.state);
  EXPECT_EQ(o.complete, c.complete);
  EXPECT_FALSE(o.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, Completeness, ::testing::ValuesIn(kCompletenessCases));

// An unfinished document shows the elements still open as the parser holds them, the markup being
// read included (a tag's name holds its text so far), below the elements already closed.
TEST(TagParser, UnfinishedDocumentsShowTheirOpenElements) {
  const struct {
    std::string input;
    std::string tree;
  } cases[] = {
      {"t<a x='1'>u<b/>v<c>w<d y",
       "{ text=\"t\" [{a @1 open x=\"1\" text=\"uv\" [{b/ @1} {c @2 open text=\"w\" [{d y "
       "@1}]}]}]}"},
      {"<a>x</a", "{ [{a open text=\"x\"}]}"},
      {"<a><![CDATA[x]", "{ [{a open [{!CDATA x}]}]}"},
      {"<?pi a", "{ [{?pi a}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parseEveryWay(c.input).tree, c.tree);
  }
}

// The tree asked for after every byte is the tree of the bytes so far, read at once.
TEST(TagParser, TheTreeFollowsEveryByte) {
  const std::string input =
      "<?xml v='1'?>a<r x=\"1\">b<s><t/>c<![CDATA[d]]></s><!-- e --><u y=2>f</u>g</r>h";
  TagTree p;
  for (size_t i = 0; i < input.size(); ++i) {
    p.feed(&input[i], 1);
    ASSERT_EQ(dump(p), parseWhole(input.substr(0, i + 1)).tree) << "after " << i + 1 << " bytes";
  }
}

TEST(TagParser, EmptyInputLeavesNoDocument) {
  TagTree p;
  p.feed("", 0);
  EXPECT_EQ(p.document(), nullptr);
  EXPECT_EQ(p.parser().current(), nullptr);
  EXPECT_FALSE(p.isComplete());
  EXPECT_FALSE(p.isError());
  EXPECT_EQ(p.error(), Error::kNone);
}

// The sample sketch as the peer sends it, one line: no beginning of it is an error, whatever markup
// it stops in, and none that reaches into the root element is complete. (Before the root, the
// declaration and the comment alone do make complete documents.)
TEST(TagParser, EveryProperPrefixOfTheSampleSketchIsUnfinished) {
  std::ifstream in(VORPIN_SAMPLE_SKETCH, std::ios::binary);
  ASSERT_TRUE(in) << VORPIN_SAMPLE_SKETCH;
  std::stringstream file;
  file << in.rdbuf();
  std::string line;
  for (char c : file.str())
    if (c != '\n') line += c;
  ASSERT_GT(line.size(), 1000u);
  const size_t root = line.find("<drav");
  ASSERT_NE(root, std::string::npos);

  TagTree p;
  for (size_t i = 0; i < line.size(); ++i) {
    if (i > root) {
      ASSERT_FALSE(p.isComplete()) << "complete after " << i << " bytes";
    }
    ASSERT_EQ(putChar(p, static_cast<unsigned char>(line[i])), 0) << "byte " << i;
    ASSERT_FALSE(p.isError()) << "after " << i + 1 << " bytes";
  }
  EXPECT_TRUE(p.isComplete());
}

TEST(TagParser, NameHoldsTheTagTextWhileTheTagIsRead) {
  tagparser p(tagevents{});
  const std::string input = "<a><b x=\"1";
  p.feed(input.data(), input.size());
  EXPECT_EQ(p.current()->name, "b x=\"1");
  EXPECT_EQ(p.quote(), '"');
}

TEST(TagParser, OnlyStartTagsLeaveTheirElementOpen) {
  TagTree p;
  const std::string input = "<?pi?><!d><![CDATA[c]]><e/><f></f>";
  p.feed(input.data(), input.size());
  ASSERT_TRUE(p.isComplete());
  const TagNode& doc = *p.document();
  EXPECT_TRUE(doc.noEndTag);
  EXPECT_EQ(p.parser().document()->parent, nullptr);
  ASSERT_EQ(doc.children.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(doc.children[i]->noEndTag) << i;
  EXPECT_FALSE(doc.children[4]->noEndTag);
}

// Markup fragments in random order: feeding them whole, split anywhere and byte by byte must
// always agree, whatever state the bytes lead to.
TEST(TagParser, RandomMarkupParsesTheSameEveryWay) {
  const char* pieces[] = {"<",   ">",    "</",        "/>",        "a",    "B",   "\"", "'",
                          "=",   " ",    "\n",        "/",         "x",    "<!",  "-",  "--",
                          "-->", "<!--", "<![CDATA[", "]",         "]]",   "]]>", "<?", "?",
                          "?>",  "<a>",  "</a>",      "<b x='1'>", "</B>", "\xFF"};
  std::mt19937 random(1234);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    for (int n = length(random); n > 0; --n) input += pieces[piece(random)];
    const Outcome whole = parseWhole(input);
    ASSERT_EQ(parseBytes(input), whole) << input;
    std::uniform_int_distribution<size_t> cut(0, input.size());
    size_t a = cut(random), b = cut(random);
    if (a > b) std::swap(a, b);
    TagTree p;
    p.feed(input.data(), a);
    p.feed(input.data() + a, b - a);
    p.feed(input.data() + b, input.size() - b);
    ASSERT_EQ(outcome(p), whole) << input << " cut at " << a << " and " << b;
  }
}

// Tags of every length, so that many of them meet the end of the parser's storage blocks: fed
// whole, they must give the tree that byte-by-byte feeding gives.
TEST(TagParser, TagsAcrossStorageBlocksParseTheSameEveryWay) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> length(0, 400);
  std::string input = "<r>";
  for (int i = 0; i < 4000; ++i) {
    input += "<e" + std::to_string(i) + " a=\"" + std::string(length(random), 'v') +
             "\" b=" + std::string(length(random) % 40, 'w') + (i % 3 == 0 ? " /" : "/") + ">";
    input += std::string(length(random) % 5, 't');
  }
  input += "</r>";
  const Outcome whole = parseWhole(input);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(parseBytes(input), whole);
}

// ---- Search ----------------------------------------------------------------------------------

TEST(TagParserFindAll, CaseInsensitivePreOrderIncludingNestedMatches) {
  TagTree p;
  const std::string input =
      "<r><Shape n=\"1\"><a><sHaPe n=\"2\"></sHaPe></a></Shape><SHAPE/>"
      "<shapes/><shape n=\"3\"></shape></r>";
  p.feed(input.data(), input.size());
  ASSERT_TRUE(p.isComplete());

  std::vector<const TagNode*> found(1, nullptr);  // appends after what is there
  EXPECT_EQ(treereader::findAll(p.document(), "shape", found), 3u);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], nullptr);
  const char* order[] = {"1", "2", "3"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(found[i + 1]->attributes[0].value(), order[i]);

  // Below an element only: the element itself is not a match of its own search.
  std::vector<const TagNode*> inner;
  EXPECT_EQ(treereader::findAll(found[1], "SHAPE", inner), 1u);
  EXPECT_EQ(inner[0], found[2]);
  EXPECT_EQ(treereader::findAll(p.document(), "none", inner), 0u);
}

// A million levels: neither the search nor the release (the tree's or the parser's) may recurse on
// the depth.
TEST(TagParserFindAll, MillionLevelsDeepNeedNoRecursion) {
  constexpr size_t kDepth = 1000000;
  std::string input;
  input.reserve(kDepth * 7 + 1);
  for (size_t i = 0; i < kDepth; ++i) input += "<a>";
  input += "x";
  for (size_t i = 0; i < kDepth; ++i) input += "</A>";
  {
    TagTree p;
    p.feed(input.data(), input.size());
    ASSERT_TRUE(p.isComplete());
    std::vector<const TagNode*> found;
    ASSERT_EQ(treereader::findAll(p.document(), "a", found), kDepth);
    EXPECT_EQ(p.document()->children, std::vector<const TagNode*>{found.front()});
    for (size_t i = 1; i < kDepth; ++i)
      ASSERT_EQ(found[i - 1]->children, std::vector<const TagNode*>{found[i]});
    EXPECT_EQ(found.back()->text, "x");
  }
  {
    TagTree unfinished;  // released with every element still open
    unfinished.feed(input.data(), kDepth * 3);
    EXPECT_FALSE(unfinished.isComplete());
  }
}

// Long names, texts and many children grow past the arena's chunks and must stay intact.
TEST(TagParser, LargeRunsStayIntact) {
  const std::string longText(200000, 't');
  const std::string longValue(100000, 'v');
  std::string input = "<r a=\"" + longValue + "\">" + longText;
  constexpr int kChildren = 20000;
  for (int i = 0; i < kChildren; ++i) input += "<c/>" + std::string(i % 3, ' ');
  input += "<![CDATA[" + longText + "]]></r>";
  TagTree p;
  p.feed(input.data(), input.size());
  ASSERT_TRUE(p.isComplete());
  const TagNode& r = *p.document()->children[0];
  ASSERT_EQ(r.attributes.size(), 1u);
  EXPECT_EQ(r.attributes[0].value(), longValue);
  ASSERT_EQ(r.children.size(), size_t(kChildren) + 1);
  EXPECT_EQ(r.text.size(), longText.size() + kChildren - 1);  // 0 + 1 + 2 blanks per three
  EXPECT_EQ(r.text.substr(0, longText.size()), longText);
  EXPECT_EQ(r.children[kChildren]->name, "!CDATA " + longText);
  int textPos = static_cast<int>(longText.size());
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(r.children[i]->name, "c/");
    ASSERT_EQ(r.children[i]->textPos, textPos);
    textPos += i % 3;
  }
}

// ---- Storage -----------------------------------------------------------------------------------

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct ExhaustCase {
  const char* what;
  std::string input;
};

// Each needs more than one storage chunk, in a different kind of run. The parser holds only what
// is open (the tree's copies of closed elements are not its storage), so the many elements are
// open at once.
const ExhaustCase kExhaustCases[] = {
    {"a long text", repeat("t", 2 * tagarena::kChunkBytes)},
    {"a long text kept by an element", "<k>" + repeat("t", 2 * tagarena::kChunkBytes)},
    {"a long tag", "<a x=\"" + repeat("v", 2 * tagarena::kChunkBytes) + "\">"},
    {"many attributes", "<a" + repeat(" x", tagarena::kChunkBytes) + "/>"},
    {"many elements open at once", "<r>" + repeat("<e>", tagarena::kChunkBytes / 16)},
    {"a long CDATA section", "<![CDATA[" + repeat("c", 2 * tagarena::kChunkBytes) + "]]>"},
    {"a long instruction", "<?pi " + repeat("i", 2 * tagarena::kChunkBytes) + "?>"},
    {"a long declaration", "<!D " + repeat("d", 2 * tagarena::kChunkBytes) + ">"},
};

// Past its storage limit the parser ends in its error state, marked exhausted, whichever way the
// bytes come; nothing is thrown, and later bytes give -1 like any after an error.
TEST(TagParserStorage, PastTheLimitTheParseIsExhausted) {
  for (const ExhaustCase& c : kExhaustCases) {
    SCOPED_TRACE(c.what);
    TagTree whole, bytes, halves;
    for (TagTree* p : {&whole, &bytes, &halves}) p->setStorageLimit(tagarena::kChunkBytes);
    whole.feed(c.input.data(), c.input.size());
    for (char ch : c.input) putChar(bytes, static_cast<unsigned char>(ch));
    const size_t half = c.input.size() / 2;
    halves.feed(c.input.data(), half);
    halves.feed(c.input.data() + half, c.input.size() - half);
    for (TagTree* p : {&whole, &bytes, &halves}) {
      EXPECT_TRUE(p->isError());
      EXPECT_TRUE(p->isExhausted());
      EXPECT_EQ(p->error(), Error::kOutOfStorage);
      EXPECT_FALSE(p->isComplete());
      EXPECT_LE(p->storageBytes(), tagarena::kChunkBytes);
      EXPECT_EQ(putChar(*p, 'x'), -1);
    }
    // Without the limit the same input parses.
    TagTree unlimited;
    unlimited.feed(c.input.data(), c.input.size());
    EXPECT_FALSE(unlimited.isError());
  }
}

// An attribute keeps only where its token starts: an open element whose start tag has a million
// two-byte attributes holds its text and four bytes an attribute, each run at most twice its
// length while it grows (16-byte records would take 18 times the tag).
TEST(TagParserStorage, ShortAttributesCostFourBytesEach) {
  constexpr size_t kAttributes = size_t{1} << 20;
  const std::string input = "<a" + repeat(" x", kAttributes) + ">";
  tagparser p(tagevents{});
  p.feed(input.data(), input.size());
  ASSERT_EQ(p.state(), tagparser::kText);
  const tagattrs& attributes = p.current()->attributes;
  ASSERT_EQ(attributes.size(), kAttributes);
  EXPECT_EQ(attributes[kAttributes - 1].name(), "x");
  EXPECT_LE(p.storageBytes(), 2 * (input.size() + 4 * kAttributes) + 2 * tagarena::kChunkBytes);
}

// ---- Element handlers --------------------------------------------------------------------------

// What the handlers saw, one line per element; elements named "k" keep their text.
struct Seen {
  std::vector<std::string> events;
  size_t stopAfter = SIZE_MAX;  // events after which the handlers stop the parse

  static bool opened(void* self, const tagrec& e, bool& keepText) {
    auto& seen = *static_cast<Seen*>(self);
    keepText = e.name == "k";
    seen.events.push_back("open " + e.name.str());
    return seen.events.size() < seen.stopAfter;
  }
  static bool closed(void* self, const tagrec& e) {
    auto& seen = *static_cast<Seen*>(self);
    std::string line = "close " + e.name.str();
    for (const tagattr& at : e.attributes)
      line += " " + std::string(at.name()) + "=" + std::string(at.value());
    if (!e.text.empty()) line += " text=" + e.text.str();
    // Its children were given back before it.
    if (!e.children.empty()) line += " children left";
    seen.events.push_back(line);
    return seen.events.size() < seen.stopAfter;
  }
  tagevents handlers() { return tagevents{this, &Seen::opened, &Seen::closed}; }
};

TEST(TagParserEvents, EachElementOpensAndClosesInDocumentOrderAndIsGivenBack) {
  const std::string input =
      "<?xml version=\"1\"?><r a='1'>x<k>ab<b/>cd</k><s q=\"2\">t<k>e</k></s><![CDATA[z]]><!d></r>";
  const std::vector<std::string> expected = {
      "close ?xml version=1", "open r",         "open k",   "close b/",
      "close k text=abcd",    "open s",         "open k",   "close k text=e",
      "close s q=2",          "close !CDATA z", "close !d", "close r a=1"};
  // Whole, byte by byte and split at every boundary: the same events, the same ending.
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    Seen seen;
    tagparser p(seen.handlers());
    if (cut == 0) {
      for (char c : input) ASSERT_EQ(putChar(p, static_cast<unsigned char>(c)), 0);
    } else {
      p.feed(input.data(), cut);
      p.feed(input.data() + cut, input.size() - cut);
    }
    ASSERT_EQ(seen.events, expected) << "cut at " << cut;
    EXPECT_TRUE(p.isComplete());
    EXPECT_TRUE(p.document()->children.empty());
    EXPECT_TRUE(p.document()->text.empty());  // the document keeps no text
  }
}

TEST(TagParserEvents, AHandlerThatStopsExhaustsTheParse) {
  for (size_t stopAfter : {1, 2, 3}) {
    Seen seen;
    seen.stopAfter = stopAfter;
    tagparser p(seen.handlers());
    const std::string input = "<r><a/><b></b></r>";
    p.feed(input.data(), input.size());
    EXPECT_EQ(seen.events.size(), stopAfter);
    EXPECT_TRUE(p.isError());
    EXPECT_TRUE(p.isExhausted());
    EXPECT_EQ(p.error(), Error::kStoppedByReader);
  }
}

// Closed elements are given back: a million of them, or a deep nest closed again, leave the
// storage where a few elements put it.
TEST(TagParserEvents, StorageStaysBoundedByWhatIsOpen) {
  Seen seen;
  tagparser p(tagevents{&seen, nullptr, nullptr});
  p.feed("<r>", 3);
  const std::string piece = "<e x=\"1\" y=\"2\"><f/>text<k>kept</k></e>";
  for (int i = 0; i < 100000; ++i) p.feed(piece.data(), piece.size());
  const std::string deep = repeat("<a>", 20000) + repeat("</a>", 20000);
  p.feed(deep.data(), deep.size());
  p.feed("</r>", 4);
  EXPECT_TRUE(p.isComplete());
  EXPECT_LE(p.storageBytes(), 2 * tagarena::kChunkBytes);
}

}  // namespace
