/*
 * Carries a command's one answer from whatever thread produces it to the main thread. The Resolver
 * methods turn each kind of result into a Reply and hand it to the shared PendingReply, which lets
 * the first answer through and drops later ones. If the last holder goes without answering, the
 * destructor sends the kNoReply error, so the page's request does not hang.
 */
#include "shell/reply.h"

#include <unistd.h>

#include <cstring>

#include "shell/invoke.h"

namespace kq::shell {

FileReply::~FileReply() {
  if (fd >= 0) close(fd);
}

namespace detail {

PendingReply::~PendingReply() {
  if (!answered_.load()) answer(Reply{Reply::Kind::error, Json(kNoReply).dump(), nullptr});
}

void PendingReply::answer(Reply reply) {
  // The exchange tests and claims in one step, so two threads answering together cannot both post.
  if (answered_.exchange(true)) return;
  // Read once, here: follow_page_deliveries() has no effect after the answer.
  reply.after_deliveries = follows_deliveries_.load();
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The work copies finish_ and does not capture `this`, because the destructor also answers and
  // the object is gone by the time the work runs. The Reply is shared because std::function needs
  // a copyable callable.
  post_([finish = finish_, shared] { finish(shared); });
}

}  // namespace detail

Resolver::Resolver(std::shared_ptr<detail::PendingReply> pending) : pending_(std::move(pending)) {}

void Resolver::follow_page_deliveries() const { pending_->follow_deliveries(); }

void Resolver::resolve(Json value) const {
  std::string text;
  try {
    text = value.dump();
  } catch (const Json::exception& e) {
    // dump() throws on a string that is not valid UTF-8; no answer was given yet, so this error
    // can take its place.
    reject(std::string("回复无法写成 JSON：") + e.what());
    return;
  }
  pending_->answer(Reply{Reply::Kind::json, std::move(text), nullptr});
}

void Resolver::resolve_json_text(std::string json) const {
  pending_->answer(Reply{Reply::Kind::json, std::move(json), nullptr});
}

void Resolver::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* wrapped = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  pending_->answer(Reply{Reply::Kind::bytes, {}, GBytesPtr(wrapped), /*owned*/ true});
}

void Resolver::resolve_bytes(GBytes* bytes) const {
  pending_->answer(Reply{Reply::Kind::bytes, {}, GBytesPtr(g_bytes_ref(bytes))});
}

void Resolver::resolve_file(int fd, std::size_t size, std::string failure_prefix) const {
  Reply reply{Reply::Kind::file, {}, nullptr, false};
  // FileReply owns `fd` from here on, so it is closed even when the answer is dropped as a late
  // one.
  reply.file = std::make_shared<FileReply>(fd, size, std::move(failure_prefix));
  pending_->answer(std::move(reply));
}

void Resolver::reject(std::string message) const {
  // A cause that is not valid UTF-8 (an OS message, a path) keeps its readable rest.
  std::string text = Json(std::move(message)).dump(-1, ' ', false, Json::error_handler_t::replace);
  pending_->answer(Reply{Reply::Kind::error, std::move(text), nullptr});
}

bool Resolver::answered() const { return pending_->answered(); }

}  // namespace kq::shell
