// app/modules/utils/text_sanitize.cpp
#include "modules/utils/text_sanitize.hpp"

#include <gumbo.h>

namespace zelvora::utils {
namespace {

// Elements whose content is code or markup, never message text.
bool IsScriptLike(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT ||
         tag == GUMBO_TAG_IFRAME || tag == GUMBO_TAG_NOEMBED || tag == GUMBO_TAG_NOFRAMES ||
         tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_TEXTAREA ||
         tag == GUMBO_TAG_TITLE;
}

// Walks the tree depth first, so the pieces of text join in document order with nothing put where
// a tag stood: "a<br>b" gives "ab".
void CollectText(const GumboNode* node, std::string& out) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      out += node->v.text.text;
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
    case GUMBO_NODE_DOCUMENT: {
      // The node type is tested first because v is a union: a document node holds no element and
      // so has no tag to read.
      if (node->type != GUMBO_NODE_DOCUMENT && IsScriptLike(node->v.element.tag)) return;
      const GumboVector& children =
          node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        CollectText(static_cast<const GumboNode*>(children.data[i]), out);
      }
      return;
    }
    default:
      return;  // comments
  }
}

}  // namespace

std::string SanitizeTextField(std::string_view text) {
  // A tag needs "<" and a character reference needs "&", so text with neither skips the parser and
  // comes back byte for byte.
  if (text.find_first_of("<&") == std::string_view::npos) return std::string(text);  // nothing to strip
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
  std::string out;
  CollectText(output->root, out);
  // The strings in the tree belong to the parse output, so the text must be copied before this
  // call.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return out;
}

}  // namespace zelvora::utils
