// A whole XML document as a tree of elements, read with expat. The peer is not part of the
// plug-in, so it may lean on a full XML library to judge what the plug-in sends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravpeer {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // document order
  std::string text;  // character data directly inside, concatenated
  std::vector<std::unique_ptr<XmlElement>> children;

  // The value of the attribute `name`, or null when there is none.
  const std::string* attribute(const std::string& attributeName) const;
};

// The root element of a well-formed document, or null with a one-line reason in `error`.
std::unique_ptr<XmlElement> parseXml(const std::string& document, std::string& error);

}  // namespace dravpeer
