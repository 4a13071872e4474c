// Another library's release function under the generic name, as an inverse
// normalizer would export it, linked into the same program as ours.
#include <cstdlib>

int otherFreeStringCalls = 0;

extern "C" void nemo_free_string(char* s) {
  ++otherFreeStringCalls;
  std::free(s);
}
