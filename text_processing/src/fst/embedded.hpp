#pragma once
// The grammars carried in the library's read-only data, each one gzip member;
// written at build time by each language's grammar generator
// (text_processing/grammars/<language>/) into a source of its own. A language whose
// grammars ship declares them here.
#include <cstddef>

namespace text_processing::fst {

struct EmbeddedGrammar {
  const unsigned char* data;
  std::size_t size;  // the exact compressed length
};

namespace en::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
extern const EmbeddedGrammar postProcess;
}  // namespace en::embedded

namespace de::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
}  // namespace de::embedded

namespace es::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
}  // namespace es::embedded

namespace fr::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
}  // namespace fr::embedded

namespace hi::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
extern const EmbeddedGrammar postProcess;
}  // namespace hi::embedded

namespace ja::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
}  // namespace ja::embedded

namespace zh::embedded {
extern const EmbeddedGrammar classify;
extern const EmbeddedGrammar verbalize;
}  // namespace zh::embedded

}  // namespace text_processing::fst
