// Runs quar-bench's commands on tiny files: each prints one valid JSON object with its figures,
// and bad input ends with a one-line message and a non-zero exit. Skipped when the program
// (built only in the Release build) does not exist; QUAR_BENCH overrides its location.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/MountedDisk.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads QUAR_BENCH on every call, so SetUp's existence check and each run in bench() use the same
// program unless the environment changes in between; otherwise it uses the path fixed at build
// time in QUAR_BENCH_PROGRAM.
std::string program() {
  const char* overridden = std::getenv("QUAR_BENCH");
  return overridden ? overridden : QUAR_BENCH_PROGRAM;
}

// The result of one run: status is the program's exit code when the shell ended normally, and -1
// when it did not; out and err hold the whole of what it printed to each stream.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file into a string; a file that cannot be opened yields an empty string, not an
// error.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets a private folder in the temporary directory and a one-second stereo input made by
// sox; TearDown deletes the folder and everything the runs wrote there.
class BenchSmokeTest : public testing::Test {
protected:
  void SetUp() override {
    // A skip here leaves folder_ empty, so TearDown has nothing to remove and the test body does
    // not run.
    if (!fs::exists(program())) GTEST_SKIP() << "quar-bench is not built: " << program();
    // The process id keeps two test binaries running at once out of each other's folder; tests
    // within one process reuse the name, since TearDown removes the folder between them.
    folder_ = fs::temp_directory_path() / ("quar-bench-smoke-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    // input_ goes into shell commands unquoted in most tests, so these paths must contain no
    // spaces or shell metacharacters.
    input_ = file("in.wav");
    // One second of stereo 48 kHz 24-bit audio with a beat.
    ASSERT_EQ(std::system(("sox -n -r 48000 -b 24 -c 2 " + input_ +
                           " synth 1 sine 440 sine 660 tremolo 2 90 gain -6 2>/dev/null").c_str()),
              0);
  }
  void TearDown() override {
    // Guards against calling remove_all on an empty path when SetUp skipped before setting
    // folder_.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::string file(const std::string& name) const { return (folder_ / name).string(); }

  // Runs quar-bench with `arguments` (shell words), after the variable assignments `environment`.
  Outcome bench(const std::string& arguments, const std::string& environment = {}) const {
    // environment is prepended as raw shell words, so callers pass variable assignments or a whole
    // prefix such as "ulimit -v 2097152 && XDG_CACHE_HOME='…' timeout -k 10 900 ". Output goes to
    // two fixed files that each run overwrites, so an Outcome reflects only its own run.
    const std::string command =
        environment + "'" + program() + "' " + arguments + " >'" + file("stdout") + "' 2>'" + file("stderr") + "'";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status: WIFEXITED/WEXITSTATUS recover the exit code, and a shell
    // ended by a signal is reported as -1. A timeout that ends normally with 124 still counts as
    // an exit code.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(file("stdout")), readFile(file("stderr"))};
  }

  // Runs a command that must succeed and returns its JSON object.
  Json succeeding(const std::string& arguments) const {
    const Outcome run = bench(arguments);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
    // With exceptions turned off, unparsable text becomes a discarded value, and is_object() is
    // false for it.
    const Json json = Json::parse(run.out, nullptr, false);
    EXPECT_TRUE(json.is_object()) << arguments << " printed: " << run.out;
    // Returns an empty object after a failure, so the caller's checks fail one by one instead of
    // the test stopping.
    return json.is_object() ? json : Json::object();
  }

  // Measures a written file by decoding it with quar-bench itself. A missing "frames" figure gives
  // -1, which never matches an expected length.
  int64_t framesOf(const std::string& path) const { return succeeding("decode '" + path + "'").value("frames", -1); }

  fs::path folder_;
  std::string input_;
};

TEST_F(BenchSmokeTest, AnalysisCommandsPrintTheirFigures) {
  const Json decoded = succeeding("decode " + input_ + " --raw " + file("raw.f32"));
  EXPECT_EQ(decoded["frames"], 48000);
  EXPECT_EQ(decoded["channels"], 2);
  EXPECT_EQ(decoded["sampleRate"], 48000.0);
  EXPECT_EQ(decoded["decoder"], "Native");
  EXPECT_TRUE(decoded["seconds"].is_number());
  for (const char* stage : {"readSeconds", "decodeSeconds", "joinSeconds", "wallSeconds"})
    EXPECT_TRUE(decoded["stages"][stage].is_number()) << stage;
  EXPECT_GT(decoded["stages"]["pieces"].get<int64_t>(), 0);  // linear PCM: blocks read at once
  EXPECT_GT(decoded["peakResidentBytes"].get<int64_t>(), 0);
  // 48000 frames × 2 channels × 4 bytes of 32-bit float is 384000 bytes.
  EXPECT_EQ(fs::file_size(file("raw.f32")), 48000u * 2 * 4);
  // The decode in order gives the same samples.
  const Json inOrder = succeeding("decode " + input_ + " --order in-order --raw " + file("in-order.f32"));
  EXPECT_EQ(inOrder.value("frames", -1), 48000);
  // The JSON pointer reads the nested figure with -1 as its default, so a missing figure fails the
  // check instead of matching 0.
  EXPECT_EQ(inOrder.value(Json::json_pointer("/stages/pieces"), -1), 0);
  // The raw files are compared byte for byte, so the in-order and default decodes must produce
  // identical samples.
  EXPECT_EQ(readFile(file("in-order.f32")), readFile(file("raw.f32")));

  const Json loudness = succeeding("loudness " + input_);
  for (const char* key : {"integrated", "range", "truePeak", "samplePeak", "maxMomentary", "maxShortTerm", "seconds"})
    EXPECT_TRUE(loudness[key].is_number()) << key;
  // sox's "gain -6" puts the sample peak near -6 dBFS; 0.1 dB allows for rounding to 24 bits.
  EXPECT_NEAR(loudness["samplePeak"].get<double>(), -6.0, 0.1);

  const Json stats = succeeding("stats " + input_);
  ASSERT_EQ(stats["perChannel"].size(), 2u);
  for (const char* key : {"peak", "peakFrame", "rms", "dc"}) EXPECT_TRUE(stats["perChannel"][0][key].is_number()) << key;

  const Json tempo = succeeding("tempo " + input_);
  for (const char* key : {"bpm", "confidence", "downbeatFrame", "firstBeatFrame"}) EXPECT_TRUE(tempo.contains(key)) << key;

  const Json splice = succeeding("splice " + input_);
  for (const char* key : {"delete", "insert", "paste", "edit"})
    EXPECT_TRUE(splice[key]["medianMicroseconds"].is_number()) << key;
  EXPECT_EQ(splice["edit"]["count"], 1000);
  EXPECT_FALSE(splice["peakQuery"].empty());

  for (const char* operation : {"gain", "reverse", "silence", "fade-in", "fade-out", "normalize"}) {
    const Json processed = succeeding(std::string("process ") + operation + " " + input_);
    EXPECT_EQ(processed["operation"], operation);
    EXPECT_GT(processed["gigabytesPerSecond"].get<double>(), 0) << operation;
  }
  // An unknown process operation must exit with 2, a code distinct from the 1 used for failures in
  // later tests.
  EXPECT_EQ(bench("process shuffle " + input_).status, 2);
}

TEST_F(BenchSmokeTest, WritingCommandsWriteFilesOfTheExpectedLength) {
  struct Case {
    std::string arguments;
    std::string output;
    int64_t frames;
  };
  // The settings JSON is wrapped in single quotes so the shell passes it to quar-bench as one
  // word.
  const std::string reverb =
      R"('{"reverb":{"_0":{"preDelayMs":20,"decaySeconds":1.8,"size":0.6,"damping":0.5,"diffusion":0.8,"width":1,"lowCutHz":100,"mix":0.25}}}')";
  // Expected lengths follow from the one-second input: resampling to 44100 Hz gives 44100 frames,
  // and stretching at rate 2 halves 48000 to 24000; the other commands keep 48000.
  const Case cases[] = {
      {"export " + input_ + " " + file("a.flac") + " --format flac", file("a.flac"), 48000},
      {"export " + input_ + " " + file("b.wav") + " --format wav --bit-depth 16 --dither none --rate 44100",
       file("b.wav"), 44100},
      {"normalize " + input_ + " " + file("c.wav") + " --target -14 --ceiling -1", file("c.wav"), 48000},
      {"resample " + input_ + " " + file("d.wav") + " --rate 44100", file("d.wav"), 44100},
      {"effect " + input_ + " " + file("e.wav") + " --settings " + reverb, file("e.wav"), 48000},
      {"stretch " + input_ + " " + file("f.wav") + " --rate 2 --cents 100", file("f.wav"), 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Json json = succeeding(c.arguments);
    EXPECT_TRUE(json["seconds"].is_number());
    EXPECT_EQ(framesOf(c.output), c.frames);
  }
}

TEST_F(BenchSmokeTest, TimelineReportsItsDrawingFigures) {
  const Json timeline = succeeding("timeline --minutes 0.05 --width 200 --height 150 --runs 2");
  for (const char* key : {"drawFit", "repaintFit", "drawOneFramePerPoint", "repaintOneFramePerPoint", "playheadTick",
                          "overviewImage"})
    EXPECT_TRUE(timeline[key]["medianSeconds"].is_number()) << key;
  // 0.05 minutes is 3 seconds, and 3 × 48000 gives 144000 frames, so the generated timeline audio
  // is at 48 kHz.
  EXPECT_EQ(timeline["frames"], 144000);
  EXPECT_EQ(timeline["devicePixelRatio"], 2.0);
  EXPECT_EQ(timeline["redrawsDuringTicks"], 0);
}

TEST_F(BenchSmokeTest, InspectorReportsLiveSpectrumAndStatisticsFigures) {
  const Json inspector = succeeding("inspector --minutes 0.05 --fft 1024 --updates 3 --runs 1");
  for (const char* key : {"liveAnalysis", "liveDraw", "liveUpdate", "statistics"})
    EXPECT_TRUE(inspector[key]["medianSeconds"].is_number()) << key;
  EXPECT_EQ(inspector["frames"], 144000);
  // The FFT size is echoed as given; "--fft 1000" appears among the bad inputs below.
  EXPECT_EQ(inspector["fftSize"], 1024);
}

TEST_F(BenchSmokeTest, OpenAndEditsReportTheEditorsFigures) {
  const Json opened = succeeding("open " + input_);
  for (const char* key : {"firstDrawSeconds", "loudnessSeconds", "statisticsSeconds", "decodeSeconds",
                          "firstDrawToDecode", "peakResidentBytes", "residentBeforeOpenBytes", "residentAfterCloseBytes"})
    EXPECT_TRUE(opened[key].is_number()) << key;
  for (const char* phase : {"read", "window", "content", "modelLoad", "firstDraw"})
    EXPECT_TRUE(opened["phases"][phase].is_number()) << phase;
  for (const char* stage : {"readSeconds", "decodeSeconds", "joinSeconds", "pieces", "wallSeconds"})
    EXPECT_TRUE(opened["decodeStages"][stage].is_number()) << stage;
  EXPECT_EQ(opened["frames"], 48000);

  const Json edited = succeeding("edits " + input_);
  // ASSERT here stops the test before the loop indexes into a list of the wrong length.
  ASSERT_EQ(edited["edits"].size(), 7u);
  for (const Json& edit : edited["edits"]) {
    EXPECT_TRUE(edit["jobSeconds"].is_number()) << edit["edit"];
    EXPECT_GT(edit["loudnessSeconds"].get<double>(), 0) << edit["edit"];
  }
}

TEST_F(BenchSmokeTest, StoreReportsItsCyclesAndMappings) {
  const Json store = succeeding("store --ranges 200 --bytes 65536");
  EXPECT_EQ(store["ranges"], 200);
  EXPECT_EQ(store["rangeBytes"], 65536);
  EXPECT_EQ(store["samplesIntact"], true);
  EXPECT_GE(store["storeMappings"].get<int64_t>(), 1);
  // The store's own count of mappings may exceed the kernel's count, but never fall below it.
  EXPECT_GE(store["storeMappings"].get<int64_t>(), store["kernelMappings"].get<int64_t>());
  EXPECT_TRUE(store["moveSeconds"].is_number());
  EXPECT_TRUE(store["cycle"]["p99Microseconds"].is_number());
  EXPECT_EQ(store["atShare"]["refused"]["refusals"], 800);  // 200 on each of 4 threads
  EXPECT_TRUE(store["atShare"]["refused"]["maxMicroseconds"].is_number());
  EXPECT_EQ(store["atShare"]["served"]["count"], 200);

  const Json churn = succeeding("store-churn --seconds 1 --budget 4000000");
  EXPECT_GT(churn["made"].get<int64_t>(), 0);
  EXPECT_EQ(churn["samplesIntact"], true);
  // The most the churn undercounted must be zero or negative.
  EXPECT_LE(churn["undercountMost"].get<int64_t>(), 0);
  // After release, neither the store nor the kernel may still hold a mapping.
  EXPECT_EQ(churn["afterRelease"]["storeMappings"], 0);
  EXPECT_EQ(churn["afterRelease"]["kernelMappings"], 0);
  EXPECT_EQ(churn["failedMapsOutside"], 0);
}

TEST_F(BenchSmokeTest, BadInputEndsWithOneLineAndNonZeroExit) {
  // Writes a file with a .wav name but no audio in it, for the decode and open cases.
  std::ofstream(file("junk.wav")) << "not audio at all";
  const std::string cases[] = {
      "decode " + file("missing.wav"),
      "decode " + file("junk.wav"),
      "loudness " + input_ + " --frobnicate 1",
      "decode",
      "decode " + input_ + " --order backwards",
      "nonsense " + input_,
      "resample " + input_ + " " + file("x.wav"),
      "resample " + input_ + " " + file("x.wav") + " --rate fast",
      "export " + input_ + " " + file("x.wav") + " --format tape",
      "effect " + input_ + " " + file("x.wav") + " --settings '{broken'",
      "effect " + input_ + " " + file("x.wav") + R"( --settings '{"reverb":{}}')",
      "normalize " + input_ + " " + file("x.wav") + " --target -14",
      "stretch " + input_ + " " + file("x.wav") + " --rate 9",
      "timeline --width 10",
      "inspector --fft 1000",
      "open " + file("junk.wav"),
      "edits " + file("missing.wav"),
      "store --ranges 0",
      "store-churn --seconds 0",
  };
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    const Outcome run = bench(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    // ASSERT ends the loop, so the newline check below never runs on an empty string, where size()
    // - 1 would wrap.
    ASSERT_FALSE(run.err.empty());
    // The first newline must be the last character, which means exactly one line ending in a
    // newline; with no newline, find returns npos and the check fails.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST_F(BenchSmokeTest, HelpPrintsTheUsage) {
  for (const char* word : {"--help", "-h", "help"}) {
    SCOPED_TRACE(word);
    // The word is a single shell word, so bench passes it unchanged as the only argument.
    const Outcome run = bench(word);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: quar-bench")) << run.out;
    EXPECT_NE(run.out.find("  decode IN"), std::string::npos);
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

// A write the system refuses is told as the editor tells it, naming the folder, without the
// libraries' status codes.
TEST_F(BenchSmokeTest, AFailedWriteSaysWhyAndWhere) {
  struct Case {
    std::string output;
    std::string message;
  };
  // The missing folder is inside the test folder, so the message names it exactly; "/sys" is
  // expected to refuse writes to an ordinary user.
  std::vector<Case> cases{
      {file("gone") + "/out.wav", "The folder \u201C" + file("gone") + "\u201D doesn\u2019t exist."},
      {"/sys/out.wav", "You don\u2019t have permission to write in the folder \u201C/sys\u201D."},
  };
  const fs::path disk = folder_ / "small";
  fs::create_directories(disk);
  quar::testing::MountedDisk smallDisk;
  // A 64 KiB tmpfs cannot hold a one-second 24-bit stereo WAV of 48000 × 2 × 3 = 288000 bytes, so
  // the write runs out of space.
  const bool mounted = smallDisk.mountTmpfs(disk, "64k");
  if (mounted)
    cases.push_back({(disk / "out.wav").string(),
                     "There isn\u2019t enough space on the disk for the file in the folder \u201C" + disk.string() + "\u201D."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Outcome run = bench("export " + input_ + " '" + c.output + "' --format wav");
    // Exit code 1 for a refused write, and stderr must be exactly the message with the command
    // prefix, with no extra text.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quar-bench export: " + c.message + "\n");
  }
  // The skip comes after the loop, so the other cases still run and their failures still count.
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: the full disk was not tried";
}

// A 5.1 file exported as MP3: left = (L + h·C + h·Ls) / (1 + 2h), right = (R + h·C + h·Rs) / (1 + 2h),
// each channel holding its own tone, the LFE left out.
TEST_F(BenchSmokeTest, ExportMixesFiveOneToStereoByChannel) {
  const std::string six = file("six.wav");
  // sox writes one sine per channel in the order given, so tone c belongs to input channel c.
  const double tones[6] = {200, 300, 400, 50, 500, 600};  // L R C LFE Ls Rs
  ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 -c 6 " + six + " synth 1 sine 200 sine 300 sine 400 sine 50 sine 500 "
                         "sine 600 gain -12 2>/dev/null").c_str()),
            0);
  succeeding("export " + six + " " + file("six.mp3") + " --format mp3");
  ASSERT_EQ(std::system(("ffmpeg -v error -i " + file("six.mp3") + " -f f32le " + file("six.f32")).c_str()), 0);
  // ffmpeg writes interleaved stereo floats, so the sample count is the file size divided by four
  // bytes.
  std::vector<float> stereo(fs::file_size(file("six.f32")) / sizeof(float));
  std::ifstream(file("six.f32"), std::ios::binary).read(reinterpret_cast<char*>(stereo.data()),
                                                        static_cast<std::streamsize>(stereo.size() * sizeof(float)));
  // The level window reads frames 12000 to 35999, so at least 36000 stereo frames must exist.
  ASSERT_GE(stereo.size(), 2u * 36000);
  // dB of each tone in each output channel over half a second from 0.25 s, relative to full scale.
  const auto level = [&](int side, double frequency) {
    // A single-bin DFT at the given frequency over 24000 samples (0.5 s); a full-scale sine gives
    // a magnitude of 12000, so 2·|X|/24000 is 1 and the level is 0 dB.
    double re = 0, im = 0;
    for (int i = 0; i < 24000; ++i) {
      // Samples are interleaved, so frame f of side s sits at index 2f + s.
      const double x = stereo[static_cast<size_t>(2 * (12000 + i) + side)];
      re += x * std::cos(2 * std::numbers::pi * frequency * i / 48000);
      im -= x * std::sin(2 * std::numbers::pi * frequency * i / 48000);
    }
    return 20 * std::log10(2 * std::hypot(re, im) / 24000);
  };
  // h = √0.5 ≈ 0.707 and scale = 1 + 2h ≈ 2.414. A tone from L or R then lands at -12 - 7.66 ≈
  // -19.66 dB, and one from C or a surround at -12 - 10.67 ≈ -22.67 dB.
  const double h = std::sqrt(0.5), scale = 1 + 2 * h, input = -12;
  const double full = input + 20 * std::log10(1 / scale), half = input + 20 * std::log10(h / scale);
  // -200 marks a tone that must be absent from that side: LFE from both, Ls from the right and Rs
  // from the left.
  const double expected[2][6] = {{full, -200, half, -200, half, -200}, {-200, full, half, -200, -200, half}};
  for (int side = 0; side < 2; ++side)
    for (int c = 0; c < 6; ++c) {
      SCOPED_TRACE((side == 0 ? "left, tone " : "right, tone ") + std::to_string(tones[c]));
      // An absent tone must sit more than 40 dB below the input, that is under -52 dBFS.
      if (expected[side][c] < -100) EXPECT_LT(level(side, tones[c]), input - 40);
      else EXPECT_NEAR(level(side, tones[c]), expected[side][c], 0.5);
    }
}

// The decode of a damaged file names the length the file declares.
TEST_F(BenchSmokeTest, DecodeReportsTheDamage) {
  const std::string cut = file("cut.flac");
  // sox picks FLAC from the output's extension.
  ASSERT_EQ(std::system(("sox " + input_ + " " + cut + " 2>/dev/null").c_str()), 0);
  // Cutting off the last third leaves the header, which still declares 48000 frames, while the
  // decodable frames are fewer.
  fs::resize_file(cut, fs::file_size(cut) * 2 / 3);
  // A damaged file still decodes successfully; the damage is reported in the JSON, not through the
  // exit code.
  const Json damaged = succeeding("decode " + cut);
  ASSERT_TRUE(damaged.contains("damage")) << damaged.dump();
  EXPECT_EQ(damaged["damage"]["declaredFrames"], 48000);
  EXPECT_LT(damaged["frames"].get<int64_t>(), 48000);
  // The intact input must carry no "damage" key at all.
  EXPECT_FALSE(succeeding("decode " + input_).contains("damage"));
}

// The document benchmarks on a store whose disk is smaller than the file, with the smallest
// budget of memory (16 MiB; memory holds up to twice that while the disk refuses): an edit's
// failure ends the command at once, with its message and a non-zero exit.
TEST_F(BenchSmokeTest, DocumentEditsOnAFullDiskEndWithTheError) {
  const fs::path disk = folder_ / "disk";
  fs::create_directories(disk);
  quar::testing::MountedDisk mountedDisk;
  // The 5 MiB tmpfs is far smaller than the one-minute input, so the store's disk fills during the
  // edits.
  if (!mountedDisk.mountTmpfs(disk, "5m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string input = file("minute.wav");  // 23 MB of samples
  ASSERT_EQ(std::system(("sox -n -r 48000 -b 24 -c 2 " + input + " synth 60 sine 440 gain -6 2>/dev/null").c_str()), 0);
  for (const char* command : {"edits", "undo-depth"}) {
    SCOPED_TRACE(command);
    const Outcome run =
        bench(std::string(command) + " " + input, "XDG_CACHE_HOME='" + disk.string() + "' QUARNEL_MEMORY_BUDGET=16M ");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    // The message names the "Quarnel" folder that the program makes under the cache directory.
    EXPECT_NE(run.err.find("There isn\u2019t enough space on the disk for the audio in the folder \u201C" +
                           (disk / "Quarnel").string() + "\u201D."),
              std::string::npos)
        << run.err;
  }
}

// Whole-file gains under an address-space limit each end in their alert or go in, with the
// loudness after them measured or unavailable; the program ends of itself.
TEST_F(BenchSmokeTest, EditsUnderAnAddressSpaceLimitEndInTheirAlertOrGoIn) {
  // Four whole-file gains under the command's own address-space limit; "--step 0" is rejected
  // further down.
  const Json json = succeeding("edits-under-limit " + input_ + " --edits 4 --step 2");
  EXPECT_EQ(json.value("frames", 0), 48000);
  ASSERT_TRUE(json["edits"].is_array());
  ASSERT_EQ(json["edits"].size(), 4u);
  int committed = 0;
  for (const Json& edit : json["edits"]) {
    SCOPED_TRACE(edit.dump());
    // Every edit reports a positive headroom, whether it went in or raised its alert.
    EXPECT_GT(edit.value("headroomBytes", int64_t{0}), 0);
    const std::string loudness = edit.value("loudness", "");
    EXPECT_TRUE(loudness == "measured" || loudness == "unavailable");
    if (edit["alert"].is_null())
      ++committed;
    else
      EXPECT_TRUE(edit["alert"].get<std::string>().starts_with("There isn\u2019t enough memory for the audio."));
  }
  // The reported committed count must equal the number of edits without an alert.
  EXPECT_EQ(json["committed"], committed);
  EXPECT_EQ(bench("edits-under-limit " + input_ + " --step 0").status, 1);
}

// Under an address-space limit of 2 GiB (ulimit -v, in the shell that runs the program) a
// 10-minute file opens and draws, and five whole-file gains each go in or end in the alert that
// names the limit: the program neither hangs (the time-out ends it) nor aborts. Under 6 GB the
// budget is a quarter of the limit and says so.
TEST_F(BenchSmokeTest, UnderAnAddressSpaceLimitTheEditorOpensDrawsAndEdits) {
  // Keeps the program's cache, and so its on-disk store, inside the test folder that TearDown
  // removes.
  const std::string cache = "XDG_CACHE_HOME='" + folder_.string() + "' ";
  // ulimit -v counts KiB: 6000000 KiB is 6144000000 bytes, about 5.7 GiB, and a quarter of that is
  // 1536000000 bytes.
  const Outcome small = bench("whole-edits " + input_ + " --edits 1", "ulimit -v 6000000 && " + cache);
  ASSERT_EQ(small.status, 0) << small.err;
  const Json budget = Json::parse(small.out, nullptr, false);
  ASSERT_TRUE(budget.is_object()) << small.out;
  EXPECT_EQ(budget["memoryBudget"]["bytes"], int64_t{6000000} * 1024 / 4);
  EXPECT_EQ(budget["memoryBudget"]["basis"], "a quarter of the program's address-space limit (ulimit -v), 5.7 GiB");

  const std::string input = file("ten-minutes.wav");
  ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 -c 2 " + input + " synth 600 sine 440 gain -6 2>/dev/null").c_str()), 0);
  // 2097152 KiB is exactly 2 GiB; timeout ends the run after 900 s and kills it 10 s later if it
  // has not stopped.
  const Outcome run = bench("whole-edits " + input + " --edits 5", "ulimit -v 2097152 && " + cache + "timeout -k 10 900 ");
  // 124 is timeout's exit code when the time ran out.
  ASSERT_NE(run.status, 124) << "the program did not end within 15 minutes";
  ASSERT_EQ(run.status, 0) << run.err;
  const Json json = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.out;
  // 600 seconds × 48000 is 28800000 frames.
  EXPECT_EQ(json["frames"], 600 * 48000);
  ASSERT_EQ(json["edits"].size(), 5u);
  for (const Json& edit : json["edits"]) {
    if (edit["alert"].is_null()) continue;
    const std::string alert = edit["alert"];
    EXPECT_TRUE(alert.starts_with("There isn\u2019t enough memory for the audio.")) << alert;
    EXPECT_NE(alert.find("at most 2 GiB of address space (ulimit -v)"), std::string::npos) << alert;
  }
  // Edits go in, past the budget of 512 MiB: blocks moved to the disk.
  EXPECT_GE(json["committed"].get<int>(), 2);
  // Blocks were written to the disk store, so committed edits did not have to fit in memory.
  EXPECT_GT(json["storeBytesOnDisk"].get<int64_t>(), 0);
}

} // namespace
