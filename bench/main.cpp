// quar-bench: times the kit's operations on audio files, alone or next to sox and ffmpeg, and
// the editor's opening of files, analyses after edits, waveform drawing and inspector.
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Compare.h"
#include "DocumentBench.h"
#include "InspectorBench.h"
#include "StoreBench.h"
#include "TimelineBench.h"
#include "core/BlockStore.h"

namespace {

// Printed to stderr when no command is given and to stdout when help is asked for.
constexpr const char* usage =
    "usage: quar-bench [--heap] COMMAND ...\n"
    "  (--heap: audio blocks on the heap instead of the block store and its file)\n"
    "  decode IN [--raw OUT.f32] [--order pieces|in-order]\n"
    "  export IN OUT --format F [--bit-depth 16|24|32|0] [--bitrate K] [--rate R] [--dither none|tpdf]\n"
    "  loudness IN\n"
    "  normalize IN OUT --target LUFS --ceiling DBTP\n"
    "  resample IN OUT --rate R\n"
    "  effect IN OUT --settings JSON\n"
    "  stretch IN OUT --rate X [--cents C]\n"
    "  tempo IN\n"
    "  stats IN\n"
    "  splice IN\n"
    "  process gain|reverse|silence|fade-in|fade-out|normalize IN\n"
    "  timeline [--minutes M] [--width W] [--height H] [--ratio R] [--runs N]\n"
    "  inspector [--minutes M] [--fft N] [--updates U] [--runs N]\n"
    "  open IN\n"
    "  edits IN\n"
    "  undo-depth IN [--edits N]\n"
    "  edits-under-limit IN [--edits N] [--step S]\n"
    "  whole-edits IN [--edits N]\n"
    "  open-many [--files N] [--seconds S] [--from hand-over|command-line]\n"
    "  store [--ranges N] [--bytes B]\n"
    "  store-churn [--seconds S] [--budget B] [--seed N]\n"
    "  compare [--minutes M] [--cold S]\n";

} // namespace

int main(int argc, char** argv) {
  using namespace quar::bench;
  // Each command returns JSON, which main prints; compare is absent because it is run apart and
  // returns its own exit status.
  const std::map<std::string, std::function<quar::Json(const Words&)>> commands{
      {"decode", decodeCommand},     {"export", exportCommand},     {"loudness", loudnessCommand},
      {"normalize", normalizeCommand}, {"resample", resampleCommand}, {"effect", effectCommand},
      {"stretch", stretchCommand},   {"tempo", tempoCommand},       {"stats", statsCommand},
      {"splice", spliceCommand},     {"process", processCommand},   {"timeline", timelineCommand},
      {"inspector", inspectorCommand}, {"open", openCommand},     {"edits", editsCommand},
      {"undo-depth", undoDepthCommand}, {"edits-under-limit", editsUnderLimitCommand},
      {"whole-edits", wholeEditsCommand},
      {"open-many", openManyCommand}, {"store", storeCommand}, {"store-churn", storeChurnCommand}};
  int first = 1;
  // --heap is recognised only as the very first argument; the commands then start one word later.
  if (argc > 1 && std::string(argv[1]) == "--heap") {
    quar::BlockStore::replaceCurrent(nullptr);
    ++first;
  }
  // A missing command name is a usage error: usage and status 2.
  if (argc <= first) {
    std::cerr << usage;
    return 2;
  }
  const std::string name = argv[first];
  if (name == "--help" || name == "-h" || name == "help") {
    std::cout << usage;
    return 0;
  }
  // Everything after the command name goes to the command as its words.
  const Words words(argv + first + 1, argv + argc);
  try {
    // compare is dispatched before the table lookup, and its return value becomes the process's
    // exit status.
    if (name == "compare") return compareCommand(words);
    const auto command = commands.find(name);
    // An unknown name takes the UsageError path below, with status 2, like a bad option.
    if (command == commands.end()) throw UsageError("unknown command “" + name + "”");
    // The result is printed as one compact JSON line on stdout, and status 0 follows only once the
    // command has returned.
    std::cout << command->second(words).dump() << std::endl;
    return 0;
  } catch (const UsageError& error) {
    std::cerr << "quar-bench: " << error.what() << " (run quar-bench without arguments for usage)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "quar-bench " << name << ": " << error.what() << "\n";
    return 1;
  }
}
