/*
 * Benchmarks this program against common audio tools: it synthesises a stereo 48 kHz test signal
 * into 24-bit WAV files in a temporary folder, then runs this executable's subcommands and peer
 * programs on those files as child processes. Each operation's own command and its peers take
 * turns for three rounds; runOnce collects wall time, CPU time, peak memory and, for output
 * holding a "seconds" field, the in-process time, stopping at the first failure of each command.
 * Results print as a pipe-separated table of medians, peer/ours ratios and targets, followed by
 * notes drawn from the JSON our last run printed. The exit status is 1 when any of our own runs
 * failed.
 */
#include "Compare.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "Arguments.h"
#include "BenchSupport.h"
#include "dsp/effects/EffectSettings.h"

namespace quar::bench {
namespace {

// With three runs the median is the middle value, so one slow outlier doesn't move it.
constexpr int runsPerCommand = 3;
// Also the synthetic source's sample rate and the base of every frame count below.
constexpr double rate = 48000;

// A stereo test programme as a pure function of the frame: a 120 BPM kick, off-beat noise
// bursts and a slowly swelling chord, the channels slightly apart.
class SyntheticSource final : public AudioSource {
public:
  explicit SyntheticSource(int64_t frames) : frames_(frames) {}

  int channelCount() const override { return 2; }
  double sampleRate() const override { return rate; }
  int64_t frameCount() const override { return frames_; }
  // Each sample is computed from its absolute frame index alone, so any range read in any order
  // yields the same samples; output is written relative to the range's start.
  void read(FrameRange range, std::span<float* const> destinations) const override {
    constexpr double twoPi = 2 * std::numbers::pi;
    // 24000 frames, half a second, gives a beat every 0.5 s, which is 120 BPM.
    const int64_t beat = static_cast<int64_t>(rate / 2);
    for (int64_t frame = range.lowerBound; frame < range.upperBound; ++frame) {
      const double t = static_cast<double>(frame) / rate;
      const double sinceBeat = static_cast<double>(frame % beat) / rate;
      // A 55 Hz sine whose amplitude decays with exp(−30 t) and restarts at every beat.
      const double kick = 0.5 * std::exp(-sinceBeat * 30) * std::sin(twoPi * 55 * sinceBeat);
      // Shifting by half a beat makes this zero midway between beats: frame 12000 gives (12000 +
      // 12000) mod 24000 = 0.
      const int64_t sinceOffbeat = (frame + beat / 2) % beat;
      // Each burst lasts 2400 frames (50 ms) and fades linearly from 0.08 to 0.
      const double noise = sinceOffbeat < 2400 ? 0.08 * hashNoise(frame) * (1 - sinceOffbeat / 2400.0) : 0;
      // A 20 s cycle: the swell's gain moves between 0.012 and 0.132.
      const double swell = 0.06 * (1.2 + std::sin(twoPi * 0.05 * t));
      // Writes at most two channels, and fewer when fewer destinations are given.
      for (int c = 0; c < 2 && c < static_cast<int>(destinations.size()); ++c) {
        // The right channel's chord is raised by 0.3 %, which sets the two channels slightly
        // apart.
        const double spread = c == 0 ? 1.0 : 1.003;
        const double chord = std::sin(twoPi * 220 * spread * t) + std::sin(twoPi * 261.63 * spread * t) +
                             std::sin(twoPi * 329.63 * spread * t);
        // The noise enters the two channels with opposite signs.
        destinations[static_cast<size_t>(c)][frame - range.lowerBound] =
            static_cast<float>(kick + swell * chord + (c == 0 ? noise : -noise));
      }
    }
  }

private:
  // Uniform noise in [-1, 1] from the frame index alone.
  static double hashNoise(int64_t frame) {
    uint64_t x = static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    // x >> 11 keeps 53 bits, so dividing by 2^52 gives a value in [0, 2) and subtracting 1 moves
    // it to [−1, 1).
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1;
  }

  int64_t frames_;
};

// A folder in the temporary directory, removed with its contents at the end.
class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quar-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("can’t create a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports failures instead of throwing, so the destructor never
    // throws.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so that one object alone removes the folder.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

struct Command {
  // A label starting with "ours" changes how runOnce calls runChild.
  std::string label;  // "ours", "ours, heap", "sox", "ffmpeg"
  std::string program;
  std::vector<std::string> arguments;
};

// Compared as a string to pick out the heap rows for their own target and for the store/heap
// notes.
constexpr const char* heapLabel = "ours, heap";
// The block store may cost at most a quarter over the heap.
constexpr const char* heapTarget = "≥ 0.8 (store ≤ 1.25× heap)";

struct Operation {
  std::string name;
  std::vector<std::string> ourArguments;
  std::vector<Command> peers;
  // A target containing " vs " is shown only on the first peer's row.
  std::string target;  // the goal for peer/ours, when there is one
};

struct Measurement {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;  // user and system
  std::vector<double> ownSeconds;  // the time ours reports for its work, without start-up
  int64_t peakResidentBytes = 0;
  std::string failure;     // the first failure, when a run failed
  std::string lastOutput;  // standard output of the last successful run

  // A measurement counts only without a failure and with at least one run, which keeps the medians
  // from reading an empty list.
  bool ok() const { return failure.empty() && !seconds.empty(); }
  double median() const { return medianOf(seconds); }
  double cpuMedian() const { return medianOf(cpuSeconds); }
  double ownMedian() const { return medianOf(ownSeconds); }

  // Takes a copy so sorting leaves the caller's order intact; for an even count it picks the upper
  // middle, and {3, 1, 2} gives 2. Callers check that the list is not empty.
  static double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
};

void runOnce(const Command& command, Measurement& measurement) {
  // After a failure the remaining runs of that command are skipped, and the first failure is kept.
  if (!measurement.failure.empty()) return;
  // A program name with a slash skips the PATH lookup, which lets the absolute path of this
  // executable run.
  if (!onPath(command.program) && command.program.find('/') == std::string::npos) {
    measurement.failure = command.program + " not found";
    return;
  }
  // Heap runs also carry a label starting with "ours", so they are run the same way as ours.
  const ChildRun run = runChild(command.program, command.arguments, command.label.starts_with("ours"));
  if (run.status != 0) {
    measurement.failure = "failed (exit " + std::to_string(run.status) + ")";
    return;
  }
  measurement.seconds.push_back(run.seconds);
  measurement.cpuSeconds.push_back(run.cpuSeconds);
  // The peak memory kept is the largest seen over all runs.
  measurement.peakResidentBytes = std::max(measurement.peakResidentBytes, run.peakResidentBytes);
  measurement.lastOutput = run.output;
  // Output holding a "seconds" field gives the in-process time, which leaves the child's start-up
  // out.
  if (!run.output.empty())
    if (const Json result = Json::parse(run.output); result.contains("seconds"))
      measurement.ownSeconds.push_back(result.at("seconds").get<double>());
}

std::string fixed(double value, int decimals) {
  char text[64];
  // The precision comes from the argument, so fixed(3.14159, 2) gives "3.14".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Rounded to whole mebibytes.
std::string mebibytes(int64_t bytes) { return fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 0); }

// A failed command shows its failure text in place of a time.
std::string secondsCell(const Measurement& m) { return m.ok() ? fixed(m.median(), 3) : m.failure; }

std::string reverbSettings() {
  Json json;
  // The default reverb settings, serialised to the JSON text that --settings expects.
  to_json(json, EffectSettings(ReverbSettings{}));
  return json.dump();
}

// The files the operations read: the main source, one minute of it for the stretch and one
// second for the start-up cost.
struct Sources {
  std::string main, minute, second;
};

// `self` runs ours; its rows with the blocks on the heap show what the block store costs.
std::vector<Operation> operations(const TemporaryFolder& folder, const Sources& sources, const std::string& self) {
  const std::string& in = sources.main;
  // Prepends --heap to one of our command lines and labels the result, so the same subcommand runs
  // with its blocks on the heap.
  const auto onTheHeap = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--heap");
    return Command{heapLabel, self, std::move(arguments)};
  };
  // Every ffmpeg peer reads the main source and overwrites its output without asking.
  const std::vector<std::string> quietFfmpeg{"-nostdin", "-hide_banner", "-v", "error", "-y", "-i", in};
  const auto ffmpeg = [&](std::vector<std::string> tail, std::string label = "ffmpeg") {
    std::vector<std::string> arguments = quietFfmpeg;
    arguments.insert(arguments.end(), tail.begin(), tail.end());
    return Command{std::move(label), "ffmpeg", arguments};
  };
  std::vector<Operation> list{
      {"decode", {"decode", in},
       {{"sox", "sox", {in, "-t", "f32", "/dev/null"}}, ffmpeg({"-f", "f32le", "/dev/null"}), onTheHeap({"decode", in})},
       "≥ 1.0 vs sox"},
      {"decode one second", {"decode", sources.second}, {}, "≤ 0.030 s"},
      {"loudness (true peak)", {"loudness", in}, {ffmpeg({"-af", "ebur128=peak=true", "-f", "null", "-"})}, "≥ 6"},
      {"resample 48 → 44.1 kHz", {"resample", in, folder.file("ours-44k.wav"), "--rate", "44100"},
       {{"sox", "sox", {in, folder.file("sox-44k.wav"), "rate", "-v", "44100"}}}, "≥ 3"},
      {"export FLAC", {"export", in, folder.file("ours.flac"), "--format", "flac"},
       {ffmpeg({"-c:a", "flac", folder.file("ffmpeg.flac")})}, "≥ 1.5, file no larger"},
      // Ours encodes at LAME quality 2; ffmpeg's default is 3, its compression level 2 is ours.
      {"export MP3 256k", {"export", in, folder.file("ours.mp3"), "--format", "mp3", "--bitrate", "256"},
       {ffmpeg({"-c:a", "libmp3lame", "-b:a", "256k", "-compression_level", "2", folder.file("ffmpeg-q2.mp3")},
               "ffmpeg q2"),
        ffmpeg({"-c:a", "libmp3lame", "-b:a", "256k", folder.file("ffmpeg.mp3")}, "ffmpeg q3")},
       "≥ 1.0 vs ffmpeg q2"},
      {"stats", {"stats", in}, {{"sox", "sox", {in, "-n", "stats"}}}, "≥ 1.5"},
      {"normalize −14 LUFS, −1 dBTP",
       {"normalize", in, folder.file("ours-normalized.wav"), "--target", "-14", "--ceiling", "-1"}, {}, ""},
      {"effect (reverb)", {"effect", in, folder.file("ours-reverb.wav"), "--settings", reverbSettings()}, {}, ""},
      {"stretch one minute ×1.25, +100 cents",
       {"stretch", sources.minute, folder.file("ours-stretched.wav"), "--rate", "1.25", "--cents", "100"},
       // Ours runs the library in its real-time mode; the tool is timed in both of its modes.
       {{"rubberband -3", "rubberband",
         {"-q", "-3", "-t", "0.8", "-p", "1", sources.minute, folder.file("rubberband-stretched.wav")}},
        {"rubberband -3 -R", "rubberband",
         {"-q", "-3", "-R", "-t", "0.8", "-p", "1", sources.minute, folder.file("rubberband-rt-stretched.wav")}}},
       "≥ 1.0 vs rubberband -3"},
      {"tempo", {"tempo", in}, {}, ""},
      {"splice", {"splice", in}, {}, ""},
  };
  // Each process operation is compared only with its own heap variant.
  for (const char* op : {"gain", "reverse", "silence", "fade-in", "fade-out", "normalize"})
    list.push_back({std::string("process ") + op, {"process", op, in}, {onTheHeap({"process", op, in})}, ""});
  return list;
}

struct Row {
  std::string operation, peer, ours, peerSeconds, ratio, target, oursMemory, peerMemory;
};

// Prints the rows as a pipe-separated table, with a row of --- cells under the headings.
void printTable(const std::vector<Row>& rows) {
  const std::vector<std::string> headings{"operation", "peer", "ours (median s)", "peer (median s)",
                                          "peer/ours", "target", "ours peak MiB", "peer peak MiB"};
  const auto cells = [](const Row& r) {
    return std::vector<std::string>{r.operation, r.peer, r.ours, r.peerSeconds, r.ratio, r.target, r.oursMemory,
                                    r.peerMemory};
  };
  const auto line = [](const std::vector<std::string>& values) {
    std::string text = "|";
    for (const std::string& value : values) text += " " + value + " |";
    std::cout << text << "\n";
  };
  line(headings);
  line(std::vector<std::string>(headings.size(), "---"));
  for (const Row& row : rows) line(cells(row));
}

} // namespace

int compareCommand(const std::vector<std::string>& words) {
  const Arguments args(words, {"minutes", "cold"});
  args.expectPositional(0, "no arguments besides --minutes and --cold");
  const double minutes = args.number("minutes").value_or(10);
  // Written as a negated comparison so NaN is rejected too.
  if (!(minutes > 0)) throw UsageError("--minutes must be positive");
  // Idle time before each run: what a first operation after a pause costs (the kernel's caches
  // and the processor's clock have cooled), rather than back to back.
  const double idle = args.number("cold").value_or(0);
  if (!(idle >= 0 && idle <= 600)) throw UsageError("--cold must be 0 to 600 seconds");
  const auto measure = [idle](const Command& command, Measurement& measurement) {
    if (idle > 0) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    runOnce(command, measurement);
  };
  // The path of the running executable, read from /proc, so our children run this same binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  TemporaryFolder folder;
  const Sources sources{folder.file("source.wav"), folder.file("minute.wav"), folder.file("second.wav")};
  std::cerr << "synthesising " << fixed(minutes, 2) << " minutes of stereo 48 kHz 24-bit audio…\n";
  EncodeSettings settings = EncodeSettings::defaults(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::int24;
  settings.dither = DitherMode::none;
  // Ten minutes gives llround(10 × 60 × 48000) = 28,800,000 frames.
  writeAudio(SyntheticSource(static_cast<int64_t>(std::llround(minutes * 60 * rate))), sources.main, settings);
  // The source is a pure function of the frame, so the minute and second files hold exactly the
  // start of the main source.
  writeAudio(SyntheticSource(static_cast<int64_t>(60 * rate)), sources.minute, settings);
  writeAudio(SyntheticSource(static_cast<int64_t>(rate)), sources.second, settings);

  std::vector<Row> rows;
  std::string notes;
  bool oursFailed = false;
  for (const Operation& operation : operations(folder, sources, self)) {
    const Command ours{"ours", self, operation.ourArguments};
    Measurement ourMeasurement;
    std::vector<Measurement> peerMeasurements(operation.peers.size());
    // Each round runs ours, then every peer in turn, so changes in machine load spread over all
    // the commands.
    for (int run = 0; run < runsPerCommand; ++run) {
      std::cerr << operation.name << ": run " << run + 1 << " of " << runsPerCommand << "\n";
      measure(ours, ourMeasurement);
      for (size_t p = 0; p < operation.peers.size(); ++p) measure(operation.peers[p], peerMeasurements[p]);
    }
    oursFailed = oursFailed || !ourMeasurement.ok();

    // Without peers the target is on our own figure.
    const Row base{operation.name, "—", secondsCell(ourMeasurement), "—", "—",
                   operation.peers.empty() ? operation.target : "—", mebibytes(ourMeasurement.peakResidentBytes), "—"};
    if (operation.peers.empty()) rows.push_back(base);
    for (size_t p = 0; p < operation.peers.size(); ++p) {
      const Measurement& peer = peerMeasurements[p];
      Row row = base;
      row.peer = operation.peers[p].label;
      row.peerSeconds = secondsCell(peer);
      row.peerMemory = peer.ok() ? mebibytes(peer.peakResidentBytes) : "—";
      // The ratio is peer over ours, so 1.2 s against 0.4 s shows 3.00, meaning ours is three
      // times faster.
      if (ourMeasurement.ok() && peer.ok()) row.ratio = fixed(peer.median() / ourMeasurement.median(), 2);
      // Heap rows always get the heap target; a " vs " target goes to the first peer only, and
      // other targets repeat on every peer row.
      if (operation.peers[p].label == heapLabel)
        row.target = heapTarget;
      else if (!operation.target.empty() && (p == 0 || operation.target.find(" vs ") == std::string::npos))
        row.target = operation.target;
      rows.push_back(row);
    }

    // The notes below need the JSON our last successful run printed.
    if (!ourMeasurement.ok() || ourMeasurement.lastOutput.empty()) continue;
    const Json result = Json::parse(ourMeasurement.lastOutput);
    for (size_t p = 0; p < operation.peers.size(); ++p) {
      const Measurement& heap = peerMeasurements[p];
      if (operation.peers[p].label != heapLabel || !heap.ok() || heap.ownSeconds.empty() ||
          ourMeasurement.ownSeconds.empty())
        continue;
      // These are the in-process times; 0.500 s against 0.450 s prints 1.11×.
      const double store = ourMeasurement.ownMedian();
      const double onHeap = heap.ownMedian();
      notes += operation.name + ", store / heap: in-process " + fixed(store, 3) + " s / " + fixed(onHeap, 3) +
               " s = " + fixed(store / onHeap, 2) + "× (target ≤ 1.25×); user + system of the whole process " +
               fixed(ourMeasurement.cpuMedian(), 2) + " s / " + fixed(heap.cpuMedian(), 2) + " s = " +
               fixed(ourMeasurement.cpuMedian() / heap.cpuMedian(), 2) + "×\n";
    }
    const std::string& command = operation.ourArguments.front();
    // Only the main decode has peers, so the one-second decode adds no note.
    if (command == "decode" && operation.peers.size() > 0) {
      notes += "decode in-process: " + fixed(result.at("seconds").get<double>(), 3) + " s; peak resident " +
               mebibytes(result.at("peakResidentBytes").get<int64_t>()) + " MiB = " +
               fixed(result.at("peakToSampleBytes").get<double>(), 3) +
               "× the decoded float samples (target ≤ 1.05×); growth over the " +
               mebibytes(result.at("baselineResidentBytes").get<int64_t>()) + " MiB the program held before decoding: " +
               fixed(result.at("growthToSampleBytes").get<double>(), 3) + "×\n";
    } else if (command == "export" && operation.ourArguments.back() == "flac") {
      const auto size = [](const std::string& path) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path, error);
        // A missing file shows "—" rather than failing the whole report.
        return error ? std::string("—") : mebibytes(static_cast<int64_t>(bytes)) + " MiB";
      };
      notes += "FLAC file size (target: ours no larger): ours " + size(folder.file("ours.flac")) + ", ffmpeg " +
               size(folder.file("ffmpeg.flac")) + "\n";
    } else if (command == "process") {
      notes += operation.name + ": " + fixed(result.at("gigabytesPerSecond").get<double>(), 2) +
               " GB/s of samples in-process (target ≥ 2)\n";
    } else if (command == "splice") {
      const auto edit = [&](const char* key) {
        const Json& e = result.at(key);
        return std::string(key) + " median " + fixed(e.at("medianMicroseconds").get<double>(), 1) + " µs, p99 " +
               fixed(e.at("p99Microseconds").get<double>(), 1) + " µs, max " +
               fixed(e.at("maxMicroseconds").get<double>(), 1) + " µs";
      };
      notes += "splice (target: median ≤ 20 µs, p99 ≤ 200 µs): " + edit("edit") + "; " + edit("delete") + "; " +
               edit("insert") + "; " + edit("paste") + "\n";
      // The peak query time covers every channel, so it is divided by the channel count to give a
      // per-channel figure.
      const auto channels = static_cast<double>(result.at("channels").get<int64_t>());
      for (const Json& zoom : result.at("peakQuery"))
        notes += "peak query, 2000 columns of " + std::to_string(zoom.at("framesPerColumn").get<int64_t>()) +
                 " frames after the edits: median " + fixed(zoom.at("medianMicroseconds").get<double>() / channels, 0) +
                 " µs per channel (target ≤ 1000)\n";
    }
  }

  std::cout << "Source: " << fixed(minutes, 2) << " minutes, stereo, 48 kHz, 24-bit WAV. Times are median wall "
            << "times of " << runsPerCommand << " runs of each whole process (ours includes decoding the file); "
            << "the stretch reads one minute of it; ours and its peers take turns. "
            << (idle > 0 ? "Each run followed " + fixed(idle, 1) + " s of idle time (cold). "
                         : std::string("The runs follow each other (warm; --cold S idles S seconds before each). "))
            << "Other work on the machine changes the numbers.\n\n";
  printTable(rows);
  std::cout << "\n" << notes;
  // Failures of peers show in the table only; the exit status reflects our own runs.
  return oursFailed ? 1 : 0;
}

} // namespace quar::bench
