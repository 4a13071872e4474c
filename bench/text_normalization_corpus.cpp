// Reads "language<TAB>text" lines on standard input and writes each text's reading, one
// line each, for comparing two builds' readings of one corpus line by line
// (text_normalization_corpus.py writes such a corpus).
#include <iostream>
#include <string>

#include "text_processing/nemo_tn.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cout << '\n';
      continue;
    }
    const std::string language = line.substr(0, tab), text = line.substr(tab + 1);
    char* spoken = nemo_tn_fst(text.c_str(), language.c_str());
    std::cout << (spoken ? spoken : "(null)") << '\n';
    nemo_free_string(spoken);
  }
}
