// Text in an SVG picture: what XML needs escaped.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_SVG_TEXT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_SVG_TEXT_H_

#include <string>

namespace qv::cli {

inline std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_SVG_TEXT_H_
