/*
 * Implements the bench subcommands, which mostly follow one pattern: parse the words with
 * Arguments, decode the input file, time one operation with a Stopwatch, optionally encode the
 * result, and return a Json report. Most commands start the report from timingJson and erase the
 * fields they have no figure for; decodeCommand builds its report by hand. The helpers above the
 * commands write raw interleaved floats, time an encode, and run a time-pitch stretch on a thread
 * that hands each chunk to the encoder through a HandoffSource. Timed loops store their results
 * into the volatile resultSink so that the measured work is not optimised away.
 */
#include "Commands.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "Arguments.h"
#include "BenchSupport.h"
#include "HandoffSource.h"
#include "au/TimePitch.h"
#include "base/QuarError.h"
#include "core/AudioContentBuilder.h"
#include "io/AudioDecoder.h"
#include "core/EffectProcessing.h"
#include "core/LoudnessProcessing.h"
#include "core/Processing.h"
#include "dsp/Limiter.h"
#include "dsp/Loudness.h"
#include "dsp/Resampler.h"
#include "dsp/SignalAnalysis.h"
#include "dsp/TempoDetector.h"
#include "dsp/effects/EffectFactory.h"

namespace quar::bench {
namespace {

// fwrite stores the floats' in-memory bytes, so this check ties the raw file's layout to
// little-endian float32 on every host that builds.
static_assert(std::endian::native == std::endian::little, "raw output is written as native floats");

// Writes the content as interleaved float32 samples.
void writeRaw(const AudioContent& content, const std::string& path) {
  // The fclose deleter closes the file on every exit, including the throws from inside the chunk
  // callback; fclose's own result is ignored, which is why the flush below is checked.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  // fopen returns null when the file can't be created.
  if (!file) throw std::runtime_error("can’t create " + path);
  std::vector<float> interleaved;
  // Visits the content in chunks of up to 32768 frames, reusing one interleaving buffer across the
  // chunks.
  content.forEachChunk(std::nullopt, 32768, [&](ChannelViews chunk, int64_t) {
    // The frame count comes from the first channel, so every channel of a chunk is taken to have
    // that length.
    const size_t frames = chunk.front().size();
    interleaved.resize(frames * chunk.size());
    for (size_t c = 0; c < chunk.size(); ++c)
      for (size_t i = 0; i < frames; ++i) interleaved[i * chunk.size() + c] = chunk[c][i];
    // A short write means the disk or stream failed, so the file would be truncated.
    if (std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file.get()) != interleaved.size())
      throw std::runtime_error("writing " + path + " failed");
  });
  // Buffered data may only fail to reach the file when it is flushed, so this catches errors the
  // writes above could not see.
  if (std::fflush(file.get()) != 0) throw std::runtime_error("writing " + path + " failed");
}

// Writes `content` with the default settings of OUT's format and returns the seconds it took.
double writeTimed(const AudioSource& content, const std::string& out, const EncodeSettings& settings) {
  // The watch starts just before writeAudio, so the figure covers encoding and writing but not any
  // earlier work.
  const Stopwatch watch;
  writeAudio(content, out, settings);
  return watch.seconds();
}

// Decodes the file while a thread measures the time-pitch priming of these settings at the
// file's sample rate, so that the stretch finds it cached.
DecodedFile decodeMeasuringPriming(const std::string& path, double rate, double cents) {
  // Declared outside the try so that the thread lives until the function returns; the jthread
  // destructor joins it only after decodeFile has finished, which lets priming and decoding
  // overlap.
  std::jthread priming;
  try {
    // If probing fails no priming thread is started, and the error is left for decodeFile to
    // raise.
    const double sampleRate = AudioDecoder::probe(path).sampleRate;
    priming = std::jthread([=] {
      try {
        // The result is discarded; the call is made only so that the value is cached for the later
        // stretch.
        TimePitch::primingFrames(sampleRate, rate, cents);
      } catch (...) {
        // Nothing is cached; the stretch measures again and reports the failure.
      }
    });
  } catch (const QuarError&) {
    // decodeFile reports what is wrong with the file.
  }
  // Runs while the priming thread works; if it throws, the jthread destructor still joins the
  // thread during unwinding.
  return decodeFile(path);
}

// Both figures come from one stopwatch started when the stretch begins, so they add up to the
// whole elapsed time.
struct StretchTimes {
  double stretchSeconds = 0;  // until the last chunk was handed to the encoder
  double writeSeconds = 0;    // from then until the file was complete
};

// Stretches the whole content on a thread while the caller encodes each chunk as it comes.
StretchTimes stretchToFile(const AudioContent& content, double rate, double cents, const std::string& out,
                           const EncodeSettings& settings) {
  const Stopwatch watch;
  // The handoff is sized with the output length outputFrameCount predicts for this rate, the same
  // value the command reports as outputFrames.
  HandoffSource stretched(content.channelCount(), content.sampleRate(),
                          TimePitch::outputFrameCount(content.frameCount(), rate));
  StretchTimes times;
  // The thread captures by reference; every rendered chunk goes straight into the handoff that
  // writeAudio reads from on this thread.
  std::jthread render([&] {
    try {
      TimePitch::render(content, std::nullopt, rate, cents, {}, [&](ChannelViews chunk) { stretched.hand(chunk); });
    } catch (...) {
      // Passes the render's exception to the handoff instead of letting it leave the thread
      // function, where it would call std::terminate.
      stretched.fail(std::current_exception());
    }
    // Written on the render thread and read only after the join below, which orders the write
    // before the read.
    times.stretchSeconds = watch.seconds();
  });
  try {
    writeAudio(stretched, out, settings);
  } catch (...) {
    // When encoding fails the handoff is closed before rethrowing; the jthread destructor then
    // joins the render thread during unwinding.
    stretched.close();
    throw;
  }
  render.join();
  // The write time is the tail after the last chunk: with 5.0 s in total and the stretch done at
  // 4.2 s, writing counts 0.8 s.
  times.writeSeconds = watch.seconds() - times.stretchSeconds;
  return times;
}

// Picks the encoder and its default settings from the output path's extension.
EncodeSettings settingsForPath(const std::string& path) {
  return EncodeSettings::defaults(formatForExtension(path));
}

double microseconds(const Stopwatch& watch) { return watch.seconds() * 1e6; }

// Keeps timed results alive.
volatile float resultSink = 0;

} // namespace

// Reports decode time and memory: frames, stages, and the process's resident size before and after
// decoding compared with the size of the decoded float samples.
Json decodeCommand(const Words& words) {
  const Arguments args(words, {"raw", "order"});
  args.expectPositional(1, "IN");
  // --order defaults to pieces; any value other than pieces or in-order is a usage error.
  const std::string orderName = args.text("order").value_or("pieces");
  if (orderName != "pieces" && orderName != "in-order") throw UsageError("--order takes pieces or in-order");
  const DecodeOrder order = orderName == "in-order" ? DecodeOrder::inOrder : DecodeOrder::pieces;
  // Sampled before the file is opened, so growth due to decoding can be separated from the
  // program's own footprint.
  const int64_t baseline = residentBytes();
  const DecodedFile decoded = decodeFile(args.positional(0), order);
  // Read right after decoding and before the optional raw write, so writing the raw file is not
  // counted in the peak.
  const int64_t peak = peakResidentBytes();
  // The float size of the samples: ten minutes of stereo at 48 kHz is 28,800,000 frames × 2
  // channels × 4 bytes = 230,400,000 bytes.
  const int64_t floatBytes = decoded.content.frameCount() * decoded.content.channelCount() *
                             static_cast<int64_t>(sizeof(float));
  if (auto raw = args.text("raw")) writeRaw(decoded.content, *raw);
  Json json;
  json["frames"] = decoded.content.frameCount();
  json["channels"] = decoded.content.channelCount();
  json["sampleRate"] = decoded.content.sampleRate();
  json["decoder"] = decoded.info.decoderName;
  json["order"] = orderName;
  // Read past damage: what the file declares beside what could be read.
  if (decoded.info.damage) json["damage"] = *decoded.info.damage;
  json["seconds"] = decoded.seconds;
  json["stages"] = stagesJson(decoded);
  json["peakResidentBytes"] = peak;
  json["sampleBytes"] = floatBytes;
  // With no frames floatBytes is zero and this double division gives infinity or NaN.
  json["peakToSampleBytes"] = static_cast<double>(peak) / static_cast<double>(floatBytes);
  // The program's own footprint (mostly mapped libraries) before the file is opened.
  json["baselineResidentBytes"] = baseline;
  // Growth relative to the samples: a 260 MB peak over a 20 MB baseline with 230.4 MB of samples
  // gives 240 / 230.4 ≈ 1.04.
  json["growthToSampleBytes"] = static_cast<double>(peak - baseline) / static_cast<double>(floatBytes);
  return json;
}

Json exportCommand(const Words& words) {
  const Arguments args(words, {"format", "bit-depth", "bitrate", "rate", "dither"});
  args.expectPositional(2, "IN OUT");
  // The format is required; fromRawValue yields an empty optional for a name it doesn't know.
  const std::string formatName = args.requiredText("format");
  const auto format = fromRawValue<ExportFormat>(formatName);
  if (!format) throw UsageError("unknown format “" + formatName + "”");
  EncodeSettings settings = EncodeSettings::defaults(*format);
  if (auto depth = args.number("bit-depth")) {
    // The cast to int truncates, so the second test below rejects fractional depths such as 24.5
    // that would otherwise pass as 24.
    const auto value = fromRawValue<PCMBitDepth>(static_cast<int>(*depth));
    if (!value || *depth != static_cast<int>(*depth)) throw UsageError("--bit-depth takes 16, 24, 32 or 0 (float)");
    settings.bitDepth = *value;
  }
  // The bitrate is truncated to whole kilobits per second.
  if (auto bitrate = args.number("bitrate")) settings.bitRateKbps = static_cast<int64_t>(*bitrate);
  if (auto rate = args.number("rate")) settings.sampleRate = *rate;
  if (auto dither = args.text("dither")) {
    const auto mode = fromRawValue<DitherMode>(*dither);
    if (!mode) throw UsageError("--dither takes none or tpdf");
    settings.dither = *mode;
  }
  const DecodedFile input = decodeFile(args.positional(0));
  // Only the encode is timed here, so the same figure is reported as both the operation time and
  // the write time.
  const double seconds = writeTimed(input.content, args.positional(1), settings);
  Json json = timingJson(input, seconds, seconds);
  json["format"] = rawValue(*format);
  return json;
}

Json loudnessCommand(const Words& words) {
  const Arguments args(words, {});
  args.expectPositional(1, "IN");
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  // Timing covers the analysis alone; decoding was finished before the watch started.
  const LoudnessResult result = LoudnessAnalyzer::analyze(input.content);
  const double seconds = watch.seconds();
  Json json = timingJson(input, seconds, 0);
  json.erase("writeSeconds");
  // nlohmann writes −∞ (nothing measured) as null.
  json["integrated"] = result.integratedLUFS;
  json["range"] = result.loudnessRangeLU;
  json["truePeak"] = result.truePeakDBTP;
  json["samplePeak"] = result.samplePeakDBFS;
  json["maxMomentary"] = result.maxMomentaryLUFS;
  json["maxShortTerm"] = result.maxShortTermLUFS;
  return json;
}

Json normalizeCommand(const Words& words) {
  const Arguments args(words, {"target", "ceiling"});
  args.expectPositional(2, "IN OUT");
  const double target = args.requiredNumber("target");
  const double ceiling = args.requiredNumber("ceiling");
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  const LoudnessResult measured = LoudnessAnalyzer::analyze(input.content);
  // The gain and whether limiting is needed are planned from the measured loudness against the
  // target and the ceiling.
  const auto plan = LoudnessNormalization::plan(measured, target, ceiling);
  const AudioContent adjusted =
      adjustingLoudness(input.content, input.content.fullRange(), plan, target, ceiling, true, 0.1, 5);
  // The timed section covers measurement, planning and adjustment; encoding is timed separately.
  const double seconds = watch.seconds();
  // The output is always float32 WAV, whatever OUT's extension is.
  EncodeSettings settings = EncodeSettings::defaults(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::float32;
  const double writeSeconds = writeTimed(adjusted, args.positional(1), settings);
  Json json = timingJson(input, seconds, writeSeconds);
  json["inputIntegrated"] = measured.integratedLUFS;
  json["gainDB"] = plan.gainDB;
  json["limited"] = plan.needsLimiting;
  return json;
}

Json resampleCommand(const Words& words) {
  const Arguments args(words, {"rate"});
  args.expectPositional(2, "IN OUT");
  const double rate = args.requiredNumber("rate");
  // The output settings are resolved from OUT's extension before the input is decoded.
  const EncodeSettings settings = settingsForPath(args.positional(1));
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  // The builder collects at the target rate; the resampler streams each converted block into it.
  AudioContentBuilder builder(input.content.channelCount(), rate);
  dsp::Resampler::resample(input.content, std::nullopt, rate, {}, [&](ChannelViews block) { builder.append(block); });
  const AudioContent converted = builder.build();
  const double seconds = watch.seconds();
  const double writeSeconds = writeTimed(converted, args.positional(1), settings);
  Json json = timingJson(input, seconds, writeSeconds);
  json["outputFrames"] = converted.frameCount();
  json["outputRate"] = rate;
  return json;
}

Json effectCommand(const Words& words) {
  const Arguments args(words, {"settings"});
  args.expectPositional(2, "IN OUT");
  EffectSettings settings;
  try {
    // Parsing and conversion fail with different exceptions: malformed JSON and JSON that holds no
    // effect settings each become a UsageError.
    settings = Json::parse(args.requiredText("settings")).get<EffectSettings>();
  } catch (const Json::exception& error) {
    throw UsageError(std::string("--settings is not valid JSON: ") + error.what());
  } catch (const DecodingError& error) {
    throw UsageError(std::string("--settings holds no effect settings: ") + error.what());
  }
  const EncodeSettings output = settingsForPath(args.positional(1));
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  // The processor is built inside the timed section, so its construction is part of the reported
  // time.
  const std::unique_ptr<ConfigurableEffect> processor = EffectFactory::makeProcessor(settings);
  // A chain of one effect.
  EffectProcessor* chain[] = {processor.get()};
  const AudioContent rendered = applyingEffects(input.content, chain, input.content.fullRange(), std::nullopt,
                                                EffectTailMode::truncate);
  const double seconds = watch.seconds();
  const double writeSeconds = writeTimed(rendered, args.positional(1), output);
  Json json = timingJson(input, seconds, writeSeconds);
  json["effect"] = rawValue(kind(settings));
  return json;
}

Json stretchCommand(const Words& words) {
  const Arguments args(words, {"rate", "cents"});
  args.expectPositional(2, "IN OUT");
  const double rate = args.requiredNumber("rate");
  const double cents = args.number("cents").value_or(0);
  // Rate and cents are validated before any file is read.
  TimePitch::validate(rate, cents);
  const EncodeSettings output = settingsForPath(args.positional(1));
  // The priming measurement runs beside the decode, so it is out of the stretch's timing.
  const DecodedFile input = decodeMeasuringPriming(args.positional(0), rate, cents);
  const StretchTimes times = stretchToFile(input.content, rate, cents, args.positional(1), output);
  Json json = timingJson(input, times.stretchSeconds, times.writeSeconds);
  json["outputFrames"] = TimePitch::outputFrameCount(input.content.frameCount(), rate);
  return json;
}

Json tempoCommand(const Words& words) {
  const Arguments args(words, {});
  args.expectPositional(1, "IN");
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  // The stopwatch covers detection only; the estimate is empty when no tempo was found.
  const std::optional<TempoEstimate> estimate = TempoDetector::detect(input.content, std::nullopt, 4, 120);
  Json json = timingJson(input, watch.seconds(), 0);
  json.erase("writeSeconds");
  json["detected"] = estimate.has_value();
  // Each estimate field becomes null when nothing was detected.
  json["bpm"] = estimate ? Json(estimate->bpm) : Json();
  json["confidence"] = estimate ? Json(estimate->confidence) : Json();
  json["downbeatFrame"] = estimate ? Json(estimate->downbeatFrame) : Json();
  json["firstBeatFrame"] = estimate ? Json(estimate->firstBeatFrame) : Json();
  return json;
}

Json statsCommand(const Words& words) {
  const Arguments args(words, {});
  args.expectPositional(1, "IN");
  const DecodedFile input = decodeFile(args.positional(0));
  const Stopwatch watch;
  const SignalStats stats = SignalAnalysis::stats(input.content);
  Json json = timingJson(input, watch.seconds(), 0);
  json.erase("writeSeconds");
  Json channels = Json::array();
  // Iterates by the size of stats.peak; peakFrame, rms and dcOffset are indexed with the same
  // channel number.
  for (size_t c = 0; c < stats.peak.size(); ++c)
    channels.push_back({{"peak", stats.peak[c]}, {"peakFrame", stats.peakFrame[c]}, {"rms", stats.rms[c]},
                        {"dc", stats.dcOffset[c]}});
  json["perChannel"] = channels;
  return json;
}

// Times 1000 random edits on a copy of the decoded content, then times waveform peak queries over
// the edited result at several zoom levels.
Json spliceCommand(const Words& words) {
  constexpr int operations = 1000;
  constexpr int64_t maxEditFrames = 96000;
  constexpr int64_t columns = 2000;
  const Arguments args(words, {});
  args.expectPositional(1, "IN");
  const DecodedFile input = decodeFile(args.positional(0));
  AudioContent content = input.content;
  // A fixed seed gives the same sequence of edits on every run for the same input.
  std::mt19937_64 random(19);
  const auto uniform = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  const auto randomRange = [&]() {
    // The length ranges from 1 to the smaller of 96000 and the current frame count, and the start
    // is chosen so that the range ends inside the content: with 1,000,000 frames and a length of
    // 50,000, the start falls in 0 to 950,000.
    const int64_t length = uniform(1, std::min(maxEditFrames, content.frameCount()));
    const int64_t start = uniform(0, content.frameCount() - length);
    return FrameRange(start, start + length);
  };

  std::vector<double> deletes, inserts, pastes;
  for (int i = 0; i < operations; ++i) {
    // Delete, insert and paste are equally likely only when the content holds more than 192,000
    // frames; otherwise only inserts happen, so a delete of at most 96,000 frames always leaves
    // more than 96,000.
    const int64_t what = content.frameCount() > 2 * maxEditFrames ? uniform(0, 2) : 1;
    if (what == 0) {
      const FrameRange range = randomRange();
      const Stopwatch watch;
      content.removeSubrange(range);
      deletes.push_back(microseconds(watch));
    } else {
      // The clip is sliced before the watch starts, so only the insert or the replacement is
      // timed.
      const AudioContent clip = content.slice(randomRange());
      if (what == 1) {
        // The insertion point may equal frameCount, which appends the clip.
        const int64_t frame = uniform(0, content.frameCount());
        const Stopwatch watch;
        content.insert(clip, frame);
        inserts.push_back(microseconds(watch));
      } else {
        // The replaced range is drawn independently of the clip's length, so a paste may lengthen
        // or shorten the content.
        const FrameRange range = randomRange();
        const Stopwatch watch;
        content.replaceSubrange(range, clip);
        pastes.push_back(microseconds(watch));
      }
    }
  }

  Json zooms = Json::array();
  for (int64_t zoom : {1, 16, 256, 4096}) {
    // Each zoom shows a 1/zoom share of the content in 2000 columns, with at least 2000 frames so
    // that every column gets one; for 28,800,000 frames at zoom 16 the span is 1,800,000 frames,
    // 900 per column.
    const int64_t span = std::max<int64_t>(columns, content.frameCount() / zoom);
    // Content shorter than 2000 frames gets no peak queries, and the larger zooms stop at the
    // first span that doesn't fit.
    if (span > content.frameCount()) break;
    std::vector<double> times;
    float sink = 0;
    for (int query = 0; query < 20; ++query) {
      const int64_t start = uniform(0, content.frameCount() - span);
      const Stopwatch watch;
      for (int64_t column = 0; column < columns; ++column) {
        // Column k covers from span × k / 2000 to span × (k + 1) / 2000 past the start, so the
        // integer boundaries tile the span with no gaps or overlaps.
        const FrameRange range(start + span * column / columns, start + span * (column + 1) / columns);
        // Summed so that the query results are used; the sum is stored in the volatile resultSink
        // below.
        for (int c = 0; c < content.channelCount(); ++c) sink += content.peaks(c, range).max;
      }
      times.push_back(microseconds(watch));
    }
    resultSink = sink;
    Json entry = microsecondsJson(times);
    entry["zoom"] = zoom;
    // Integer division, so a fractional frames-per-column figure is rounded down.
    entry["framesPerColumn"] = span / columns;
    zooms.push_back(entry);
  }

  // The edits have no single timed section, so both time fields are dropped and the per-edit
  // figures replace them.
  Json json = timingJson(input, 0, 0);
  json.erase("seconds");
  json.erase("writeSeconds");
  json["delete"] = microsecondsJson(deletes);
  json["insert"] = microsecondsJson(inserts);
  json["paste"] = microsecondsJson(pastes);
  std::vector<double> all = deletes;
  all.insert(all.end(), inserts.begin(), inserts.end());
  all.insert(all.end(), pastes.begin(), pastes.end());
  json["edit"] = microsecondsJson(all);
  json["segmentsAfter"] = content.segmentCount();
  json["peakQuery"] = zooms;
  return json;
}

// Times one whole-content operation named by OP and reports its throughput in gigabytes of float
// samples per second.
Json processCommand(const Words& words) {
  const Arguments args(words, {});
  args.expectPositional(2, "OP IN");
  const std::map<std::string, std::function<AudioContent(const AudioContent&)>> operations{
      {"gain", [](const AudioContent& c) { return applyingGain(c, -3); }},
      {"reverse", [](const AudioContent& c) { return reversed(c); }},
      {"silence", [](const AudioContent& c) { return silenced(c, c.fullRange()); }},
      {"fade-in",
       [](const AudioContent& c) { return applyingFade(c, FadeDirection::fadeIn, FadeShape::sCurve, c.fullRange()); }},
      {"fade-out",
       [](const AudioContent& c) { return applyingFade(c, FadeDirection::fadeOut, FadeShape::sCurve, c.fullRange()); }},
      {"normalize", [](const AudioContent& c) { return normalizingPeak(c, -1); }}};
  // OP is looked up by exact name; an unknown name lists the available names in the error.
  const auto operation = operations.find(args.positional(0));
  if (operation == operations.end())
    throw UsageError("unknown operation “" + args.positional(0) +
                     "” (gain, reverse, silence, fade-in, fade-out, normalize)");
  const DecodedFile input = decodeFile(args.positional(1));
  const Stopwatch watch;
  const AudioContent result = operation->second(input.content);
  const double seconds = watch.seconds();
  // The byte count comes from the result's frames and channels at four bytes per sample.
  const auto sampleBytes = static_cast<double>(result.frameCount() * result.channelCount()) * sizeof(float);
  Json json = timingJson(input, seconds, 0);
  json.erase("writeSeconds");
  json["operation"] = operation->first;
  // Throughput is the sample bytes over the operation time: 230,400,000 bytes in 0.1 s gives 2.304
  // GB/s.
  json["gigabytesPerSecond"] = sampleBytes / seconds / 1e9;
  return json;
}


} // namespace quar::bench
