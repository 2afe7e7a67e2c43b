/*
 * Plays the sound system for a test: it hands out a device, builds a stream from it and feeds that
 * stream's callbacks with what the test delivers. Device and stream hold just a reference to the
 * FakeAudioInput, which keeps the callbacks, flags and counters under its mutex and so must
 * outlive both. Calls that can be held go through pass_hold() before they take the mutex
 * themselves, because pass_hold() locks that same non-recursive mutex.
 */
#include "support/fake_audio_input.h"

namespace test_support {

class FakeStream final : public audio_input::InputStream {
 public:
  explicit FakeStream(FakeAudioInput& owner) : owner_(owner) {}
  ~FakeStream() override {
    // The callbacks may still run while a held release waits, as PortAudio's
    // run while its abort waits for a hung server.
    owner_.pass_hold();
    // deliver() and report_error() run the callbacks under this mutex, so once it is taken here
    // none is running and none can start afterwards.
    std::lock_guard lock(owner_.mutex_);
    owner_.on_data_ = nullptr;
    owner_.on_error_ = nullptr;
    owner_.started_ = false;
    ++owner_.released_;
  }
  errors::Result<void> start() override {
    owner_.pass_hold();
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
  FakeDevice(FakeAudioInput& owner, int look) : owner_(owner), look_(look) {}
  errors::Result<audio_input::StreamConfig> default_config() override {
    owner_.pass_hold();
    std::lock_guard lock(owner_.mutex_);
    // A device chosen at count 0 keeps look_ 0; after one refresh_devices() the count is 1, and
    // this call and build_stream() both fail.
    if (owner_.refreshes_ != look_) return errors::fail("Invalid device");
    return owner_.config;
  }
  errors::Result<std::unique_ptr<audio_input::InputStream>> build_stream(
      const audio_input::StreamConfig& config, audio_input::DataCallback on_data,
      audio_input::ErrorCallback on_error) override {
    owner_.pass_hold();
    std::lock_guard lock(owner_.mutex_);
    if (owner_.refreshes_ != look_) return errors::fail("Invalid device");
    if (owner_.build_error) return errors::fail(*owner_.build_error);
    // The owner has room for one pair of callbacks, so a second stream would replace those of the
    // first.
    owner_.on_data_ = std::move(on_data);
    owner_.on_error_ = std::move(on_error);
    owner_.built_config_ = config;
    ++owner_.built_;
    return std::make_unique<FakeStream>(owner_);
  }

 private:
  FakeAudioInput& owner_;
  int look_;  // the number of looks before it was chosen
};

std::unique_ptr<audio_input::InputDevice> FakeAudioInput::default_input_device() {
  pass_hold();
  if (!has_device) return nullptr;
  std::lock_guard lock(mutex_);
  return std::make_unique<FakeDevice>(*this, refreshes_);
}

errors::Result<std::vector<std::optional<std::string>>> FakeAudioInput::input_device_names() {
  pass_hold();
  return device_names;
}

void FakeAudioInput::refresh_devices() {
  pass_hold();
  {
    std::lock_guard lock(mutex_);
    ++refreshes_;
  }
  // Runs after the mutex is let go, so that the hook may call the locking methods of this object.
  if (on_refresh) on_refresh();
}

void FakeAudioInput::hold_calls() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeAudioInput::release_calls() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  hold_changed_.notify_all();
}

void FakeAudioInput::wait_until_a_call_is_held() {
  std::unique_lock lock(mutex_);
  hold_changed_.wait(lock, [this] { return held_ > 0; });
}

void FakeAudioInput::pass_hold() {
  std::unique_lock lock(mutex_);
  if (!holding_) return;
  ++held_;
  // One condition serves both the test waiting for held_ and the calls waiting for holding_ to
  // clear, hence notify_all.
  hold_changed_.notify_all();
  hold_changed_.wait(lock, [this] { return !holding_; });
  --held_;
}

int FakeAudioInput::refreshes() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

void FakeAudioInput::deliver(std::span<const float> interleaved) {
  std::lock_guard lock(mutex_);
  if (!started_ || !on_data_) return;
  CountAllocations counted(callback_allocations_);
  // Runs under the mutex: a callback that called back into this object would deadlock.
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
