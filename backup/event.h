#pragma once
// One report of a running backup, and the queue that carries the reports from the runner to the
// forwarder: unbounded, many senders, one receiver, ended by a last `End` report.

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace qx::backup {

struct BackupEvent {
  // ExitWithKill: killed on cancel; ExitWithSignal: ended by a signal from elsewhere (`code` holds it).
  enum class Type { Stdout, StdoutCompleted, Stderr, Exit, ExitWithKill, ExitWithSignal, IoError, End };
  Type type = Type::End;
  std::uint64_t total = 0;  // Stdout: bytes written to the file so far
  std::int32_t code = 0;    // Exit, ExitWithSignal
  std::string text;         // Stderr (one line, with its line feed), IoError

  static BackupEvent stdout_total(std::uint64_t total) { return {Type::Stdout, total, 0, {}}; }
  static BackupEvent of(Type type) { return {type, 0, 0, {}}; }
  static BackupEvent exit(std::int32_t code) { return {Type::Exit, 0, code, {}}; }
  static BackupEvent signal(std::int32_t number) { return {Type::ExitWithSignal, 0, number, {}}; }
  static BackupEvent with_text(Type type, std::string text) { return {type, 0, 0, std::move(text)}; }

  // The window event's payload: {"type":...} with "value" after it for the kinds that carry one.
  std::string payload_json() const;
};

using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, BackupEvent)>;

// A sending end; sends never wait (the queue has no bound) and never fail while the receiver lives.
class EventSink {
 public:
  explicit EventSink(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  void send(BackupEvent event) const { channel_->try_send(asio::error_code{}, std::move(event)); }

 private:
  std::shared_ptr<EventChannel> channel_;
};

std::shared_ptr<EventChannel> make_event_channel(asio::any_io_executor executor);

}  // namespace qx::backup
