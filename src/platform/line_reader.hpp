#pragma once
// Reads lines from a descriptor on a thread of its own until end of input or stop().

#include <functional>
#include <string>
#include <thread>

namespace tolvi::platform {

class LineReader {
 public:
  // on_line gets each line without its line feed; on_end once, at end of input (not
  // after stop()).
  LineReader(int fd, std::function<void(std::string)> on_line, std::function<void()> on_end);
  ~LineReader();  // stops and joins
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  void stop();

 private:
  void loop();

  int fd_;
  int stop_fd_ = -1;
  std::function<void(std::string)> on_line_;
  std::function<void()> on_end_;
  std::thread thread_;
};

}  // namespace tolvi::platform
