// A file dialog for tests: it answers each request with the next scripted
// answer (a path, a cancel or an error) and remembers the requests.
#pragma once

#include "platform/file_dialog.h"

#include <deque>
#include <vector>

namespace zp::test {

class FakeFileDialog : public platform::FileDialog {
 public:
  using Answer = Result<std::optional<std::filesystem::path>>;

  bool available() const override { return is_available; }
  Answer choose(const platform::DialogRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::optional<std::filesystem::path>();  // as if cancelled
    Answer a = std::move(answers.front());
    answers.pop_front();
    return a;
  }

  bool is_available = true;
  std::deque<Answer> answers;
  std::vector<platform::DialogRequest> requests;
};

}  // namespace zp::test
