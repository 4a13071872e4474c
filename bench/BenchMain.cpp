// The main of every benchmark program: unless the command line says otherwise, each case
// runs in five repetitions and the console shows only their mean, median, standard
// deviation and coefficient of variation, so that a figure can be told from the machine's
// noise.
// A case that is costly to repeat sets its own Repetitions().
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  bool repetitionsGiven = false, displayGiven = false;
  for (std::string_view argument : arguments) {
    repetitionsGiven = repetitionsGiven || argument.starts_with("--benchmark_repetitions");
    displayGiven = displayGiven || argument.starts_with("--benchmark_display_aggregates_only");
  }
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
  if (!displayGiven) arguments.insert(arguments.begin() + 1, aggregatesOnly);
  if (!repetitionsGiven) arguments.insert(arguments.begin() + 1, repetitions);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
