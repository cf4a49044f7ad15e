// Builds the element tree from expat's callbacks.
#include "XmlTree.h"

#include <expat.h>

#include <climits>

namespace dravpeer {
namespace {

// root owns the whole tree. open points to the elements whose end tag has not come yet, each owned
// by its parent's children or by root. These pointers stay valid as the vectors grow, because the
// elements live on the heap behind unique_ptr.
struct Builder {
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> open;  // innermost last
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* b = static_cast<Builder*>(data);
  auto element = std::make_unique<XmlElement>();
  element->name = name;
  for (const XML_Char** a = attributes; *a != nullptr; a += 2)
    element->attributes.emplace_back(a[0], a[1]);
  XmlElement* raw = element.get();
  if (b->open.empty())
    b->root = std::move(element);
  else
    b->open.back()->children.push_back(std::move(element));
  b->open.push_back(raw);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  // expat reports an end tag only after its matching start, so open is not empty here.
  static_cast<Builder*>(data)->open.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  auto* b = static_cast<Builder*>(data);
  // Character data may arrive in several pieces for one element, which is why it is appended.
  if (!b->open.empty()) b->open.back()->text.append(text, static_cast<size_t>(length));
}

}  // namespace

const std::string* XmlElement::attribute(const std::string& attributeName) const {
  for (const auto& [key, value] : attributes)
    if (key == attributeName) return &value;
  return nullptr;
}

std::unique_ptr<XmlElement> parseXml(const std::string& document, std::string& error) {
  // XML_Parse takes the length as an int.
  if (document.size() > INT_MAX) {
    error = "document too large";
    return nullptr;
  }
  Builder builder;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  // The final flag 1 hands over the whole document at once, so an unclosed element such as
  // "<drav><shape>" is an error rather than a wait for more input.
  bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  if (!ok)
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at column " +
            std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + " of line " +
            std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  // On failure, the partial tree is freed along with builder.
  return ok ? std::move(builder.root) : nullptr;
}

}  // namespace dravpeer
