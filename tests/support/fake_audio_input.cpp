#include "support/fake_audio_input.h"

namespace test_support {

class FakeStream final : public audio_input::InputStream {
 public:
  explicit FakeStream(FakeAudioInput& owner) : owner_(owner) {}
  ~FakeStream() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.on_data_ = nullptr;
    owner_.on_error_ = nullptr;
    owner_.started_ = false;
    ++owner_.released_;
  }
  errors::Result<void> start() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.start_error) return errors::fail(*owner_.start_error);
    owner_.started_ = true;
    return {};
  }

 private:
  FakeAudioInput& owner_;
};

class FakeDevice final : public audio_input::InputDevice {
 public:
  explicit FakeDevice(FakeAudioInput& owner) : owner_(owner) {}
  errors::Result<audio_input::StreamConfig> default_config() override { return owner_.config; }
  errors::Result<std::unique_ptr<audio_input::InputStream>> build_stream(
      const audio_input::StreamConfig& config, audio_input::DataCallback on_data,
      audio_input::ErrorCallback on_error) override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.build_error) return errors::fail(*owner_.build_error);
    owner_.on_data_ = std::move(on_data);
    owner_.on_error_ = std::move(on_error);
    owner_.built_config_ = config;
    ++owner_.built_;
    return std::make_unique<FakeStream>(owner_);
  }

 private:
  FakeAudioInput& owner_;
};

std::unique_ptr<audio_input::InputDevice> FakeAudioInput::default_input_device() {
  if (!has_device) return nullptr;
  return std::make_unique<FakeDevice>(*this);
}

errors::Result<std::vector<std::optional<std::string>>> FakeAudioInput::input_device_names() {
  return device_names;
}

void FakeAudioInput::refresh_devices() {
  {
    std::lock_guard lock(mutex_);
    ++refreshes_;
  }
  if (on_refresh) on_refresh();
}

int FakeAudioInput::refreshes() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

void FakeAudioInput::deliver(std::span<const float> interleaved) {
  std::lock_guard lock(mutex_);
  if (!started_ || !on_data_) return;
  CountAllocations counted(callback_allocations_);
  on_data_(interleaved);
}

void FakeAudioInput::report_error(const char* description) {
  std::lock_guard lock(mutex_);
  if (started_ && on_error_) on_error_(description);
}

int FakeAudioInput::streams_built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

int FakeAudioInput::streams_released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

std::optional<audio_input::StreamConfig> FakeAudioInput::built_config() const {
  std::lock_guard lock(mutex_);
  return built_config_;
}

}  // namespace test_support
