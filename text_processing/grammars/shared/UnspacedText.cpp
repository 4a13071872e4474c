#include "text_processing/grammars/shared/UnspacedText.hpp"

#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

namespace {

const std::string kDigits = "0123456789";
const std::string kLatinOrHyphen = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

}  // namespace

Fst spokenToken(const std::string& name, const Fst& reading, float cost) {
  return token(tokenClass(name, field("spoken", reading)), cost);
}

Fst unspacedText(const Fst& classes, const Fst& signedClasses, float nameCost, const Fst& textPieces) {
  // A double quote inside a value would end it early, so a quote is a token of its own.
  const Fst text = star(unionOf({byteRange(1, 244, kDigits + "\""), textPieces}));
  const auto name = [&](const Fst& run) { return token(field("name", run), nameCost); };
  const Fst beforeSign =
      unionOf({name(seq({text, byteRange(1, 244, kDigits + "\"" + kLatinOrHyphen)})), name(accept("\""))});
  const Fst beforeNoSign = name(unionOf({seq({text, anyOf(kLatinOrHyphen)}), seq({text, textPieces})}));
  return finish(seq(
      {optional(signedClasses), star(unionOf({seq({beforeSign, optional(signedClasses)}), beforeNoSign, classes}))}));
}

Fst fractionToken(const Fst& number) {
  return token(tokenClass("fraction", seq({field("numerator", number), remove("/"), field("denominator", number)})),
               unspacedCost::kClass);
}

Fst spokenTokens(const std::vector<std::string>& classNames, const std::string& fractionWord) {
  std::vector<Fst> bodies = {
      textField("name", wordValue()),
      spoken("fraction", seq({textField("denominator"), insert(fractionWord), textField("numerator")}))};
  for (const auto& className : classNames) bodies.push_back(spoken(className, textField("spoken")));
  return finish(seq({open("tokens"), unionOf(bodies), close()}));
}

}  // namespace text_processing::grammars
