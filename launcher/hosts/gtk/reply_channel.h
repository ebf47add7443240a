#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

namespace launcher {
class AnswerParts;
}

namespace launcher::gtk {

// One page call waiting for its answer. It may be completed from any thread;
// the answer reaches the page on the main thread, exactly once. A call that is
// dropped without an answer is rejected, so the page's promise never hangs.
class PendingReply {
 public:
  // Main thread: takes a reference on both. With parts, an answer past a
  // part's size goes in parts the page takes from there.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, AnswerParts* parts = nullptr);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // The page's promise resolves with this JSON text (the bridge parses it).
  void answer(std::string json_text);
  // The page's promise rejects with an Error carrying this message.
  void reject(std::string message);

 private:
  void complete(bool ok, std::string text);

  std::atomic<bool> done_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  AnswerParts* parts_;
};

}  // namespace launcher::gtk
