// Encodes standard input line by line with PocketTTS's SentencePiece tokenizer and writes
// one line of space-separated ids per input line, as `spm_encode --output_format=id`
// does: the whole-process side of the PocketTTS text benchmark.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pocket_tts_spm_encode MODEL < TEXT\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream model;
  model << file.rdbuf();
  try {
    const corvane::SentencePieceTokenizer tokenizer(model.str());
    std::ios::sync_with_stdio(false);
    std::string line, out;
    while (std::getline(std::cin, line)) {
      out.clear();
      for (const int id : tokenizer.encode(line)) {
        if (!out.empty()) out += ' ';
        out += std::to_string(id);
      }
      out += '\n';
      std::cout << out;
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
