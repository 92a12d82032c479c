/*
 * Hosts one LV2 plug-in through lilv as a PlatformUnit. The unit owns every port's memory (control
 * values, per-port audio blocks and 8-byte-aligned atom buffers) and connects the lilv instance to
 * it. Parameter values live in an atomic array that control calls write and each run copies into
 * the control ports. Callers set formats and the maximum frame count, then allocateRenderResources
 * rebuilds the instance when needed (carrying its state over) and activates it; render pulls
 * input, wires buffers and runs, and deallocateRenderResources deactivates. Instantiating and
 * freeing are done under the shared world's mutex.
 */
#include "au/platform/Lv2Unit.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>

#include "au/platform/PlatformError.h"
#include "base/QuarError.h"

namespace quar {

namespace {

// Held as 1024 uint64_t per port, which keeps atom headers 8-byte aligned.
constexpr size_t atomCapacity = 8192;  // bytes per atom port

// Features that are promises about how the host runs the plug-in rather than data it passes.
constexpr const char* honouredFeatures[] = {LV2_CORE__isLive, LV2_CORE__hardRTCapable, LV2_CORE__inPlaceBroken};

// Returns a copy from strdup, the malloc'd form the LV2 state path callbacks hand back.
char* copyString(const std::string& text) { return strdup(text.c_str()); }

int logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args) {
  auto& world = *static_cast<Lv2World*>(handle);
  const std::string kind = world.unmap(type);
  // Only errors and warnings reach stderr; other kinds are dropped and report 0 characters
  // written.
  if (kind != LV2_LOG__Error && kind != LV2_LOG__Warning) return 0;
  return std::vfprintf(stderr, format, args);
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = logVPrintf(handle, type, format, args);
  va_end(args);
  return written;
}

std::filesystem::path stateFolder() {
  // One folder per process under the temporary directory, named by process id.
  return std::filesystem::temp_directory_path() / ("quarnel-lv2-" + std::to_string(getpid()));
}

} // namespace

Lv2Unit::Lv2Unit(const Lv2Plugin& plugin)
    : plugin_(plugin), world_(Lv2World::shared()), inputList_(static_cast<uint32_t>(plugin.mainInputs.size())) {
  // Any required feature outside the provided and honoured lists fails construction with
  // failedInitialization.
  for (const auto& feature : plugin_.requiredFeatures) {
    static const char* provided[] = {LV2_URID__map,     LV2_URID__unmap,     LV2_OPTIONS__options,
                                     LV2_BUF_SIZE__boundedBlockLength,       LV2_LOG__log,
                                     LV2_STATE__mapPath, LV2_STATE__makePath};
    bool known = false;
    for (const char* uri : provided) known = known || feature == uri;
    for (const char* uri : honouredFeatures) known = known || feature == uri;
    if (!known)
      throw PlatformError(auStatus::failedInitialization,
                          "The LV2 plug-in " + curlyQuoted(plugin_.component.name) + " requires the feature " +
                              curlyQuoted(feature) + ", which this host doesn\u2019t provide.");
  }

  atomSequence_ = world_.map(LV2_ATOM__Sequence);
  atomChunk_ = world_.map(LV2_ATOM__Chunk);
  log_ = {&world_, logPrintf, logVPrintf};
  mapPath_.handle = nullptr;
  // Paths pass through unchanged in both directions.
  mapPath_.abstract_path = [](LV2_State_Map_Path_Handle, const char* path) { return copyString(path); };
  mapPath_.absolute_path = [](LV2_State_Map_Path_Handle, const char* path) { return copyString(path); };
  makePath_.handle = nullptr;
  // Creates the parent folders of the requested path inside the state folder; creation errors are
  // ignored and the path is returned anyway.
  makePath_.path = [](LV2_State_Make_Path_Handle, const char* path) {
    const auto full = stateFolder() / path;
    std::error_code ignored;
    std::filesystem::create_directories(full.parent_path(), ignored);
    return copyString(full.string());
  };
  // The options feature points at options_, whose entries makeInstance fills before each
  // instantiation; boundedBlockLength carries no data.
  featureStore_ = {{LV2_URID__map, world_.uridMap()},
                   {LV2_URID__unmap, world_.uridUnmap()},
                   {LV2_OPTIONS__options, options_},
                   {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                   {LV2_LOG__log, &log_},
                   {LV2_STATE__mapPath, &mapPath_},
                   {LV2_STATE__makePath, &makePath_}};
  for (const auto& feature : featureStore_) features_.push_back(&feature);
  // LV2 feature arrays end with a null pointer.
  features_.push_back(nullptr);

  const size_t portCount = plugin_.ports.size();
  // Indexed by port index, so every port has a slot even when it is not a control.
  values_ = std::make_unique<std::atomic<float>[]>(portCount);
  controls_.assign(portCount, 0);
  audio_.resize(portCount);
  atoms_.resize(portCount);
  // Rate-relative defaults are scaled by 48000 here.
  for (const auto& port : plugin_.ports)
    values_[port.index] = port.sampleRateRelative ? port.defaultValue * 48000.0f : port.defaultValue;

  MutexLock lock(instanceMutex_);
  // The first instance is built now, so construction fails when the plug-in can't be loaded.
  makeInstance(rate_, maxFrames_);
}

Lv2Unit::~Lv2Unit() {
  MutexLock lock(instanceMutex_);
  if (active_) lilv_instance_deactivate(instance_);
  // Deactivation comes first, then the free under the world mutex, as with every instantiate and
  // free in this file.
  MutexLock worldLock(world_.mutex);
  lilv_instance_free(instance_);
}

void Lv2Unit::makeInstance(double rate, uint32_t maxBlock) {
  // The state moves to the new instance; a failure on either side keeps the current instance.
  std::optional<PropertyValues> properties;
  // State is captured only from an existing instance of a plug-in with state; the first call has
  // nothing to carry.
  if (instance_ && plugin_.hasState) properties = parseProperties(saveProperties());
  if (active_) lilv_instance_deactivate(instance_);
  active_ = false;

  const LV2_URID intType = world_.map(LV2_ATOM__Int);
  minBlockOption_ = 1;
  // Clamped because the option is a 32-bit int; the same value serves as the nominal length.
  maxBlockOption_ = static_cast<int32_t>(std::min<uint32_t>(maxBlock, INT32_MAX));
  sampleRateOption_ = static_cast<float>(rate);
  options_[0] = {LV2_OPTIONS_INSTANCE, 0, world_.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlockOption_};
  options_[1] = {LV2_OPTIONS_INSTANCE, 0, world_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlockOption_};
  options_[2] = {LV2_OPTIONS_INSTANCE, 0, world_.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &maxBlockOption_};
  options_[3] = {LV2_OPTIONS_INSTANCE, 0, world_.map(LV2_PARAMETERS__sampleRate), sizeof(float),
                 world_.map(LV2_ATOM__Float), &sampleRateOption_};
  // The all-zero entry ends the options list.
  options_[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

  LilvInstance* made = nullptr;
  {
    MutexLock worldLock(world_.mutex);
    // Reads features_ and through it options_, so the new instance sees the option values set
    // above.
    made = lilv_plugin_instantiate(plugin_.plugin, rate, features_.data());
  }
  if (!made)
    throw PlatformError(auStatus::failedInitialization,
                        "The LV2 plug-in " + curlyQuoted(plugin_.component.name) + " couldn\u2019t be loaded.");
  if (properties)
    if (const LV2_State_Status status = restoreProperties(made, *properties); status != LV2_STATE_SUCCESS) {
      MutexLock worldLock(world_.mutex);
      lilv_instance_free(made);
      throw PlatformError(auStatus::failedInitialization, "The LV2 plug-in " + curlyQuoted(plugin_.component.name) +
                                                              " refused its own state when reloaded (status " +
                                                              std::to_string(status) + ").");
    }
  {
    MutexLock worldLock(world_.mutex);
    lilv_instance_free(instance_);
    instance_ = made;
  }
  // Recorded so allocateRenderResources can tell whether the next allocation needs a new instance.
  instanceRate_ = rate;
  instanceBlock_ = maxBlock;
  // The new instance starts unconnected, so every port is wired again.
  connectPorts();
}

void Lv2Unit::connectPorts() {
  for (const auto& port : plugin_.ports) {
    void* memory = nullptr;
    switch (port.kind) {
    case Lv2Port::Kind::controlInput:
    case Lv2Port::Kind::controlOutput: memory = &controls_[port.index]; break;
    case Lv2Port::Kind::atomInput:
    // Buffers not yet allocated connect as null.
    case Lv2Port::Kind::atomOutput: memory = atoms_[port.index].empty() ? nullptr : atoms_[port.index].data(); break;
    default: memory = audio_[port.index].empty() ? nullptr : audio_[port.index].data(); break;
    }
    lilv_instance_connect_port(instance_, port.index, memory);
  }
}

std::optional<std::string> Lv2Unit::audioUnitName() const {
  if (plugin_.component.name.empty()) return std::nullopt;
  return plugin_.component.name;
}

void Lv2Unit::checkFormat(const AudioStreamFormat& format, size_t channels, const char* direction) {
  // Formats are fixed while render resources are allocated.
  if (allocated_)
    throw PlatformError(auStatus::initialized, "The LV2 plug-in " + curlyQuoted(plugin_.component.name) +
                                                   " can\u2019t change its format while rendering.");
  if (channels == 0)
    throw PlatformError(auStatus::invalidElement,
                        "The LV2 plug-in " + curlyQuoted(plugin_.component.name) + " has no " + direction + " bus.");
  // The channel count must equal the plug-in's port count exactly, the rate must be positive and
  // finite, and buffers non-interleaved.
  if (format.channelCount != channels || !(format.sampleRate > 0) || !std::isfinite(format.sampleRate) ||
      format.isInterleaved)
    throw PlatformError(auStatus::formatNotSupported,
                        "The LV2 plug-in " + curlyQuoted(plugin_.component.name) + " takes " + std::to_string(channels) +
                            "-channel " + direction + ", not " + std::to_string(format.channelCount) + "-channel.");
}

void Lv2Unit::setInputFormat(const AudioStreamFormat& format) {
  checkFormat(format, plugin_.mainInputs.size(), "input");
  // Either bus sets the one rate the instance runs at.
  rate_ = format.sampleRate;
}

void Lv2Unit::setOutputFormat(const AudioStreamFormat& format) {
  checkFormat(format, plugin_.mainOutputs.size(), "output");
  rate_ = format.sampleRate;
}

void Lv2Unit::setMaximumFramesToRender(uint32_t frames) {
  // Ignored while allocated; 0 becomes 1.
  if (!allocated_) maxFrames_ = std::max<uint32_t>(frames, 1);
}

void Lv2Unit::allocateRenderResources() {
  MutexLock lock(instanceMutex_);
  if (allocated_) return;
  // A rate change or a larger block needs a new instance; a smaller block reuses the current one.
  // With the rate unchanged, 512 to 1024 frames rebuilds, 1024 to 512 does not.
  if (rate_ != instanceRate_ || maxFrames_ > instanceBlock_) makeInstance(rate_, maxFrames_);
  renderFrames_ = maxFrames_;
  for (const auto& port : plugin_.ports) {
    switch (port.kind) {
    case Lv2Port::Kind::audioInput:
    case Lv2Port::Kind::audioOutput:
    // Audio and other ports get renderFrames_ zeroed floats.
    case Lv2Port::Kind::other: audio_[port.index].assign(renderFrames_, 0.0f); break;
    case Lv2Port::Kind::atomInput:
    case Lv2Port::Kind::atomOutput: atoms_[port.index].assign(atomCapacity / sizeof(uint64_t), 0); break;
    default: break;
    }
  }
  connectPorts();
  lilv_instance_activate(instance_);
  // One silent block lets the plug-in publish its latency; a reset then clears what it left.
  writeControlInputs();
  lilv_instance_run(instance_, renderFrames_);
  readLatency();
  // Deactivate then activate clears what the silent block left.
  lilv_instance_deactivate(instance_);
  lilv_instance_activate(instance_);
  active_ = true;
  allocated_ = true;
}

void Lv2Unit::deallocateRenderResources() {
  MutexLock lock(instanceMutex_);
  if (active_) lilv_instance_deactivate(instance_);
  active_ = false;
  allocated_ = false;
}

void Lv2Unit::reset() {
  MutexLock lock(instanceMutex_);
  // Nothing to reset until activated.
  if (!active_) return;
  lilv_instance_deactivate(instance_);
  // Restarts the plug-in's processing state through LV2's deactivate/activate pair.
  lilv_instance_activate(instance_);
}

double Lv2Unit::instanceSampleRate() const {
  MutexLock lock(instanceMutex_);
  return instanceRate_;
}

// Relaxed, since the value is read and written on its own with no other data tied to it.
double Lv2Unit::latency() const { return latencySeconds_.load(std::memory_order_relaxed); }

// The latency port reports frames, divided here by the instance rate: 256 frames at 48000 Hz is
// about 5.3 ms.
void Lv2Unit::readLatency() {
  for (const auto& port : plugin_.ports)
    if (port.reportsLatency && port.kind == Lv2Port::Kind::controlOutput)
      latencySeconds_.store(controls_[port.index] / instanceRate_, std::memory_order_relaxed);
}

void Lv2Unit::writeControlInputs() {
  for (const auto& port : plugin_.ports) {
    if (port.kind == Lv2Port::Kind::controlInput) {
      // Enable ports are held at 1 and freewheel ports follow the offline flag; other inputs take
      // the latest parameter value.
      controls_[port.index] = port.enables ? 1.0f
                              : port.freeWheeling ? (offline_ ? 1.0f : 0.0f)
                                                  : values_[port.index].load(std::memory_order_relaxed);
    } else if (port.kind == Lv2Port::Kind::atomInput) {
      // Each run starts with an empty input sequence.
      auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[port.index].data());
      *sequence = {{sizeof(LV2_Atom_Sequence_Body), atomSequence_}, {0, 0}};
    } else if (port.kind == Lv2Port::Kind::atomOutput) {
      // The output atom's size announces the free space (the buffer less its header) for the
      // plug-in to write into.
      auto* chunk = reinterpret_cast<LV2_Atom*>(atoms_[port.index].data());
      *chunk = {static_cast<uint32_t>(atomCapacity - sizeof(LV2_Atom)), atomChunk_};
    }
  }
}

RenderBlock Lv2Unit::renderBlock() {
  // Captures this, so the block can only be called while the unit exists.
  return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, uint32_t frames, int64_t,
                AudioBufferList* output, const PullInputBlock* pull) {
    return render(flags, time, frames, output, pull);
  };
}

AUStatus Lv2Unit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, uint32_t frames,
                         AudioBufferList* output, const PullInputBlock* pull) {
  if (!allocated_) return auStatus::uninitialized;
  // The render thread never waits on a control call that holds the instance; a busy lock returns
  // cannotDoInCurrentContext instead.
  if (!instanceMutex_.try_lock()) return auStatus::cannotDoInCurrentContext;
  // Adopts the lock taken by try_lock so it is released on every return.
  MutexLock lock(instanceMutex_, std::adopt_lock);
  if (!active_) return auStatus::uninitialized;
  // Blocks larger than the allocated size would overrun the port buffers.
  if (frames > renderFrames_) return auStatus::tooManyFramesToProcess;
  writeControlInputs();

  const auto& inputs = plugin_.mainInputs;
  if (!inputs.empty()) {
    if (!pull || !*pull) return auStatus::noConnection;
    AudioBufferList* list = inputList_.get();
    list->mNumberBuffers = static_cast<uint32_t>(inputs.size());
    // Null data asks the upstream to supply its own buffers; each mono buffer is four bytes per
    // frame.
    for (AudioBuffer& buffer : buffers(*list)) buffer = {1, frames * 4, nullptr};
    const AUStatus status = (*pull)(flags, time, frames, 0, list);
    if (status != auStatus::noErr) return status;
    for (size_t i = 0; i < inputs.size(); ++i) {
      void* data = list->mBuffers[i].mData;
      // An input the upstream left without memory is fed silence from the port's own buffer.
      if (!data) {
        data = audio_[inputs[i]].data();
        std::memset(data, 0, frames * sizeof(float));
      }
      lilv_instance_connect_port(instance_, inputs[i], data);
    }
  }
  const auto& outputs = plugin_.mainOutputs;
  for (size_t j = 0; j < outputs.size(); ++j) {
    void* data = audio_[outputs[j]].data();
    if (output && j < output->mNumberBuffers) {
      AudioBuffer& buffer = output->mBuffers[j];
      // A caller buffer without memory is given the port's buffer, so the caller reads the output
      // from there.
      if (!buffer.mData) buffer.mData = data;
      buffer.mNumberChannels = 1;
      buffer.mDataByteSize = frames * 4;
      // Outputs beyond the caller's buffer count render into internal buffers and are not
      // returned.
      data = buffer.mData;
    }
    lilv_instance_connect_port(instance_, outputs[j], data);
  }
  lilv_instance_run(instance_, frames);
  // Latency is refreshed after each run.
  readLatency();
  return auStatus::noErr;
}

// Parameters

const Lv2Port* Lv2Unit::visibleControl(uint64_t address) const {
  // Addresses are port indices; only visible control inputs are parameters.
  if (address >= plugin_.ports.size()) return nullptr;
  const Lv2Port& port = plugin_.ports[address];
  return port.kind == Lv2Port::Kind::controlInput && !port.hidden ? &port : nullptr;
}

PlatformParameter Lv2Unit::snapshot(const Lv2Port& port) const {
  // Rate-relative ranges are scaled by the current instance rate.
  const float scale = port.sampleRateRelative ? static_cast<float>(instanceSampleRate()) : 1.0f;
  PlatformParameter p;
  p.address = port.index;
  p.identifier = port.symbol;
  p.keyPath = port.symbol;
  p.displayName = port.name;
  p.unit = port.unit;
  p.minValue = port.minimum * scale;
  p.maxValue = port.maximum * scale;
  p.value = values_[port.index];
  p.flags = parameterFlag::isReadable | parameterFlag::isWritable |
            (port.logarithmic ? parameterFlag::displayLogarithmic : 0);
  // Indexed parameters list their scale point labels, in port order, as value strings.
  if (port.unit == parameterUnit::indexed) {
    std::vector<std::string> labels;
    for (const auto& point : port.scalePoints) labels.push_back(point.second);
    p.valueStrings = std::move(labels);
  }
  return p;
}

PlatformParameterTree* Lv2Unit::parameterTree() {
  // The unit is its own tree when it has at least one visible control.
  for (const auto& port : plugin_.ports)
    if (visibleControl(port.index)) return this;
  return nullptr;
}

std::vector<PlatformParameter> Lv2Unit::allParameters() const {
  std::vector<PlatformParameter> result;
  for (const auto& port : plugin_.ports)
    if (visibleControl(port.index)) result.push_back(snapshot(port));
  return result;
}

std::optional<PlatformParameter> Lv2Unit::parameter(uint64_t address) const {
  const Lv2Port* port = visibleControl(address);
  if (!port) return std::nullopt;
  return snapshot(*port);
}

void Lv2Unit::setValue(uint64_t address, float value) {
  // Unknown and hidden addresses are ignored; the value is stored unclamped and reaches the
  // plug-in at its next run.
  if (!visibleControl(address)) return;
  values_[address] = value;
  std::vector<Observer> observers;
  {
    MutexLock lock(observerMutex_);
    // Observers are copied under the lock and called after it, so an observer can add or remove
    // observers.
    for (const auto& entry : observers_) observers.push_back(entry.second);
  }
  for (const auto& observer : observers) observer(address, value);
}

std::string Lv2Unit::stringFromValue(uint64_t address, float value) const {
  const Lv2Port* port = visibleControl(address);
  if (!port) return {};
  // Exact float match only; any other value has no text.
  for (const auto& [pointValue, label] : port->scalePoints)
    if (pointValue == value) return label;
  return {};
}

int64_t Lv2Unit::addObserver(Observer observer) {
  MutexLock lock(observerMutex_);
  observers_.emplace_back(nextObserverToken_, std::move(observer));
  // Each registration takes the next token, one higher than the last.
  return nextObserverToken_++;
}

void Lv2Unit::removeObserver(int64_t token) {
  MutexLock lock(observerMutex_);
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void Lv2Unit::setValueBySymbol(const char* symbol, float value) {
  // Unlike setValue, observers are not told and hidden ports are included; every control input
  // with that symbol is set.
  for (const auto& port : plugin_.ports)
    if (port.kind == Lv2Port::Kind::controlInput && port.symbol == symbol) values_[port.index] = value;
}

} // namespace quar
