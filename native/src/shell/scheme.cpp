#include "shell/scheme.h"

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lib/catalogue.h"
#include "shell/app_core.h"
#include "shell/dialog_gtk.h"
#include "shell/gobject_ptr.h"
#include "shell/json_read.h"
#include "shell/reply.h"
#include "shell/read_fd.h"
#include "shell/reply_stream.h"
#include "shell/request_body.h"
#include "shell/request_check.h"
#include "shell/web_process/messages.h"

namespace kq::shell {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";
constexpr std::string_view kIpcPiecePrefix = "/__ipc_piece/";

using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

struct Header {
  const char* name;
  std::string value;
};

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
             GInputStream* stream, gint64 length, std::initializer_list<Header> extra = {}) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The header set replaces the content type unless it carries it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  for (const Header& header : extra) soup_message_headers_append(headers, header.name, header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
            GBytes* body) {
  // Small pieces pay off up to a few megabytes; past that the view's cost per piece grows with the
  // pieces before it, and fewer, larger pieces are cheaper.
  GObjectPtr<GInputStream> stream(g_bytes_get_size(body) <= kPieceSize ? reply_stream_new(body)
                                                                        : g_memory_input_stream_new_from_bytes(body));
  respond(request, status, reason, content_type, stream.get(), static_cast<gint64>(g_bytes_get_size(body)));
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view text) {
  GBytesPtr body(g_bytes_new(text.data(), text.size()));
  finish(request, status, reason, "text/plain; charset=utf-8", body.get());
}

// ---- assets ----

void serve_asset(AppCore& core, RequestPtr request, const std::string& path) {
  const kq::AssetEntry* entry = core.context.assets ? kq::find_asset(*core.context.assets, path) : nullptr;
  if (!entry) {
    finish_text(request.get(), 404, "Not Found", "Not Found");
    return;
  }
  // Decompression runs on the worker pool; the answer is finished on the main thread.
  auto shared = std::shared_ptr<WebKitURISchemeRequest>(request.release(), g_object_unref);
  core.workers.spawn([core = core.self.lock(), entry, path, request = std::move(shared)]() mutable {
    auto bytes = std::make_shared<kq::AssetBytes>();
    try {
      *bytes = kq::decompress_asset(*entry);
    } catch (const std::exception&) {
      bytes->status = kq::AssetStatus::corrupt;  // out of memory: still answered, as a failure
    }
    core->main_queue.post([request = std::move(request), bytes, path] {
      if (bytes->status != kq::AssetStatus::found) {
        finish_text(request.get(), 500, "Internal Server Error", "资源损坏：" + path);
        return;
      }
      auto* owned = new std::vector<std::uint8_t>(std::move(bytes->bytes));
      GBytesPtr body(g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
          owned));
      finish(request.get(), 200, "OK", content_type_for(path), body.get());
    });
  });
}

// ---- IPC ----

// A large reply answers with its length and the id its pieces are fetched by (kIpcPiecePrefix).
void finish_bytes(AppCore& core, WebKitURISchemeRequest* request, GBytesPtr bytes, bool owned) {
  if (g_bytes_get_size(bytes.get()) <= kPieceSize) {
    finish(request, 200, "OK", "application/octet-stream", bytes.get());
    return;
  }
  const ReplyPieces::Ticket ticket = core.reply_pieces.add(std::move(bytes), owned);
  GBytesPtr empty(g_bytes_new(nullptr, 0));
  GObjectPtr<GInputStream> stream(reply_stream_new(empty.get()));
  respond(request, 200, "OK", "application/octet-stream", stream.get(), 0,
          {{"X-KQ-Reply-Id", std::to_string(ticket.id)},
           {"X-KQ-Reply-Size", std::to_string(ticket.size)},
           {"X-KQ-Reply-Piece", std::to_string(ticket.piece_size)}});
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "<id>/<index>": one piece of a large reply, each handed out once.
void serve_piece(AppCore& core, WebKitURISchemeRequest* request, std::string_view rest) {
  const auto slash = rest.find('/');
  const auto id = slash == std::string_view::npos ? std::nullopt : parse_number(rest.substr(0, slash));
  const auto index = slash == std::string_view::npos ? std::nullopt : parse_number(rest.substr(slash + 1));
  ReplyPieces::Piece piece = id && index ? core.reply_pieces.take(*id, *index) : ReplyPieces::Piece{};
  if (!piece.stream) {
    finish_text(request, 404, "Not Found", "回复已不在");
    return;
  }
  respond(request, 200, "OK", "application/octet-stream", piece.stream.get(), static_cast<gint64>(piece.length));
}

// ---- file replies ----

std::string json_text(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads the file here and answers with its bytes: for a view without the shell's module in its
// web process (or a page that went away meanwhile).
void read_here(AppCore& core, std::shared_ptr<WebKitURISchemeRequest> request, std::shared_ptr<FileReply> file) {
  core.workers.spawn([core = core.self.lock(), request = std::move(request), file = std::move(file)] {
    auto* data = new std::vector<std::uint8_t>();
    std::string failure;
    try {
      data->resize(file->size);
      const long long done = read_from_start(file->fd, data->data(), file->size);
      if (done < 0) failure = file->failure_prefix + g_strerror(errno);
      else data->resize(static_cast<std::size_t>(done));
    } catch (const std::exception&) {
      failure = file->failure_prefix + "内存不够，无法读入 " + std::to_string(file->size) + " 字节";
    }
    core->main_queue.post([core, request, data, failure] {
      if (!failure.empty()) {
        delete data;
        const std::string text = json_text(failure);
        GBytesPtr error(g_bytes_new(text.data(), text.size()));
        finish(request.get(), 400, "Bad Request", "application/json", error.get());
        return;
      }
      GBytesPtr bytes(g_bytes_new_with_free_func(
          data->data(), data->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data));
      finish_bytes(*core, request.get(), std::move(bytes), /*owned*/ true);
    });
  });
}

struct FileSend {
  std::shared_ptr<AppCore> core;
  std::shared_ptr<WebKitURISchemeRequest> request;
  std::shared_ptr<FileReply> file;
  std::uint64_t ticket;
};

void on_file_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FileSend> send(static_cast<FileSend*>(data));
  GError* raw_error = nullptr;
  GObjectPtr<WebKitUserMessage> answer(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!answer) return read_here(*send->core, std::move(send->request), std::move(send->file));
  GVariant* params = webkit_user_message_get_parameters(answer.get());
  const char* cause = "";
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &cause);
  if (cause[0] != '\0') {
    const std::string text = json_text(send->file->failure_prefix + cause);
    GBytesPtr body(g_bytes_new(text.data(), text.size()));
    finish(send->request.get(), 400, "Bad Request", "application/json", body.get());
    return;
  }
  GBytesPtr empty(g_bytes_new(nullptr, 0));
  GObjectPtr<GInputStream> stream(reply_stream_new(empty.get()));
  respond(send->request.get(), 200, "OK", "application/octet-stream", stream.get(), 0,
          {{"X-KQ-File", std::to_string(send->ticket)}});
}

// The page's web process reads the file and hands its bytes to the page, which the reply then
// names by a ticket: a file of hundreds of megabytes never goes through this process or the view's
// reply stream, whose cost per byte is several times a read's.
void send_file(AppCore& core, std::shared_ptr<WebKitURISchemeRequest> request, std::shared_ptr<FileReply> file) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request.get());
  if (!view || core.quitting) return read_here(core, std::move(request), std::move(file));
  const std::uint64_t ticket = core.next_file_ticket++;
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  if (g_unix_fd_list_append(fds.get(), file->fd, nullptr) < 0) return read_here(core, std::move(request), std::move(file));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kReadFileMessage, g_variant_new("(tt)", static_cast<guint64>(ticket), static_cast<guint64>(file->size)),
      fds.get());
  auto* send = new FileSend{core.self.lock(), std::move(request), std::move(file), ticket};
  webkit_web_view_send_message_to_page(view, message, nullptr, on_file_sent, send);
}

Resolver make_resolver(AppCore& core, RequestPtr request) {
  auto shared_request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), g_object_unref);
  auto finish_now = [shared_request, core = core.self.lock()](std::shared_ptr<Reply> reply) {
        switch (reply->kind) {
          case Reply::Kind::json: {
            GBytesPtr body(g_bytes_new(reply->text.data(), reply->text.size()));
            finish(shared_request.get(), 200, "OK", "application/json", body.get());
            break;
          }
          case Reply::Kind::bytes:
            finish_bytes(*core, shared_request.get(), std::move(reply->bytes), reply->owned);
            break;
          case Reply::Kind::error: {
            GBytesPtr body(g_bytes_new(reply->text.data(), reply->text.size()));
            finish(shared_request.get(), 400, "Bad Request", "application/json", body.get());
            break;
          }
          case Reply::Kind::refused:
            finish_text(shared_request.get(), 403, "Forbidden", reply->text);
            break;
          case Reply::Kind::file:
            send_file(*core, shared_request, std::move(reply->file));
            break;
        }
      };
  auto pending = std::make_shared<detail::PendingReply>(
      [finish_now, core = core.self.lock()](std::shared_ptr<Reply> reply) {
        if (!reply->after_deliveries) return finish_now(reply);
        core->after_page_deliveries([finish_now, reply] { finish_now(reply); });
      },
      [core = core.self.lock()](std::function<void()> work) { core->main_queue.post(std::move(work)); });
  return Resolver(std::move(pending));
}

// Listeners one page may hold, and the longest event name it may listen for.
constexpr std::size_t kMaxListeners = 1024;
constexpr std::size_t kMaxEventName = 256;

// A member of the page's argument object, by reference (page-supplied JSON is never copied).
const Json* member(const Invocation& inv, const char* key) {
  if (!inv.args.is_object()) return nullptr;
  const auto it = inv.args.find(key);
  return it == inv.args.end() ? nullptr : &*it;
}

std::size_t listener_count(const AppCore& core) {
  std::size_t count = 0;
  for (const auto& [event, ids] : core.event_listeners) count += ids.size();
  return count;
}

void run_plugin_command(AppCore& core, std::string_view plugin, std::string_view command, Invocation& inv) {
  if (plugin == "event" && (command == "listen" || command == "unlisten")) {
    const bool listen = command == "listen";
    const Json* event = member(inv, "event");
    const Json* id = member(inv, listen ? "handler" : "id");
    if (!event || !event->is_string() || !id || !id->is_number_integer()) {
      return inv.resolver.reject("invalid args for command `" + inv.name + "`: expected " +
                                 (listen ? "{event, handler}" : "{event, id}"));
    }
    const std::string& name = event->get_ref<const std::string&>();
    const std::int64_t number = id->get<std::int64_t>();
    if (!listen) {
      auto it = core.event_listeners.find(name);
      if (it != core.event_listeners.end() && it->second.erase(number) > 0 && it->second.empty()) {
        core.event_listeners.erase(it);
      }
      return inv.resolver.resolve(nullptr);
    }
    // A listen of a page that has gone since would get the new page's events.
    if (inv.page_load != core.page_load.load()) return inv.resolver.reject("页面已经重新载入");
    if (name.size() > kMaxEventName) return inv.resolver.reject("事件名太长");
    if (listener_count(core) >= kMaxListeners) return inv.resolver.reject("事件监听太多");
    core.event_listeners[name].insert(number);
    return inv.resolver.resolve(number);
  }
  if (plugin == "dialog" && command == "message" && core.has_plugin(Plugin::dialog)) {
    return run_message_command(core, inv);
  }
  inv.resolver.reject("Command " + inv.name + " not found");
}

// Main thread: the request passed its checks and its body is parsed. Nothing a command throws
// leaves here: it becomes the request's error reply.
void route(AppCore& core, std::string name, Json args, Resolver resolver, std::uint64_t page_load) {
  try {
    if (name.rfind("plugin:", 0) == 0) {
      const std::string_view rest = std::string_view(name).substr(7);
      const auto bar = rest.find('|');
      const std::string_view plugin = rest.substr(0, bar);
      const std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      if (bar == std::string_view::npos || !core.context.permissions.allows("main", plugin, command)) {
        return resolver.reject("Command " + name + " not allowed by ACL");
      }
      Invocation inv{name, std::move(args), core.handle(), resolver, page_load};
      return run_plugin_command(core, plugin, command, inv);
    }
    Invocation inv{name, std::move(args), core.handle(), resolver, page_load};
    if (!core.handler || !core.handler(std::move(inv))) resolver.reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    resolver.reject(std::string("命令意外失败：") + e.what());
  } catch (...) {
    resolver.reject("命令意外失败");
  }
}

// Small bodies are parsed at once; a large one is parsed on the worker pool so the main thread
// stays free. Routing happens on the main thread.
constexpr gsize kParseInline = 256 * 1024;

Json parse_args(bool json, GBytes* body, const Resolver& resolver, bool* ok) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  *ok = true;
  if (size == 0) return Json::object();
  if (!json) return Json::binary(std::vector<std::uint8_t>(data, data + size));
  auto args = read_json(std::string_view(data, size), kMaxJsonDepth);
  if (!args) {
    resolver.reject("命令参数不是有效的 JSON：" + args.error());
    *ok = false;
    return Json();
  }
  return std::move(args).value();
}

// The rest of a large body is read on the worker pool and parsed there; routing happens on the
// main thread.
void read_large_body(std::shared_ptr<AppCore> core, std::string name, bool json, GObjectPtr<GInputStream> in,
                     GByteArray* head, Resolver resolver) {
  auto stream = std::shared_ptr<GInputStream>(in.release(), g_object_unref);
  const std::uint64_t page_load = core->page_load.load();  // the page that sent it, not the one current later
  core->workers.spawn([core, name = std::move(name), json, stream, head, resolver, page_load]() mutable {
    auto body = read_body(stream.get(), head);
    if (!body) return resolver.reject(body.error());
    bool ok = false;
    Json args = parse_args(json, body.value().get(), resolver, &ok);
    if (!ok) return;
    core->main_queue.post([core, name = std::move(name), args = std::move(args), resolver, page_load]() mutable {
      route(*core, std::move(name), std::move(args), resolver, page_load);
    });
  });
}

// Answers a request that fails the key, origin or method check (nothing runs) and returns false.
bool admit(AppCore& core, WebKitURISchemeRequest* raw) {
  const char* method = webkit_uri_scheme_request_get_http_method(raw);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader.data()) : nullptr;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(raw);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const auto verdict = check_ipc_request(method ? method : "", origin, page, key, core.key);
  if (verdict == RequestVerdict::allowed) return true;
  // The refusal does not say more than that.
  finish_text(raw, verdict == RequestVerdict::wrong_method ? 405 : 403,
              verdict == RequestVerdict::wrong_method ? "Method Not Allowed" : "Forbidden", "请求被拒绝");
  return false;
}

void handle_ipc(AppCore& core, RequestPtr request, std::string_view encoded_name) {
  WebKitURISchemeRequest* raw = request.get();
  if (!admit(core, raw)) return;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw);
  const char* content_type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const bool json = !has_media_type(content_type, "application/octet-stream");
  GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(raw);  // transfer full, may be NULL
  GObjectPtr<GInputStream> in(body_stream);
  Resolver resolver = make_resolver(core, std::move(request));

  std::optional<std::string> name = command_name_for(encoded_name);
  if (!name) return resolver.reject("命令名无效");
  if (!in) {
    parse_and_route(core.self.lock(), std::move(*name), json, GBytesPtr(g_bytes_new(nullptr, 0)), resolver);
    return;
  }
  // The page sends text or bytes, which the view holds in memory: a small body is read here at once
  // (a read through another thread would cost more than the command); the rest of a large one is
  // read in the background.
  static char head[64 * 1024];  // requests arrive on the main thread only
  gsize got = 0;
  GError* raw_error = nullptr;
  if (!g_input_stream_read_all(in.get(), head, sizeof head, &got, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    resolver.reject(std::string("读取命令参数失败：") + (error ? error->message : ""));
    return;
  }
  if (got < sizeof head) {
    parse_and_route(core.self.lock(), std::move(*name), json, GBytesPtr(g_bytes_new(head, got)), resolver);
    return;
  }
  GByteArray* start = g_byte_array_sized_new(2 * sizeof head);
  g_byte_array_append(start, reinterpret_cast<const guint8*>(head), static_cast<guint>(got));
  read_large_body(core.self.lock(), std::move(*name), json, std::move(in), start, resolver);
}

void serve_request(AppCore& core, WebKitURISchemeRequest* raw) {
  RequestPtr request = retain(raw);
  const char* uri = webkit_uri_scheme_request_get_uri(raw);
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!host || std::strcmp(host, "app") != 0) {
    finish_text(raw, 404, "Not Found", "Not Found");
    return;
  }
  const std::string_view path = g_uri_get_path(parsed);
  if (path.rfind(kIpcPrefix, 0) == 0) {
    handle_ipc(core, std::move(request), path.substr(kIpcPrefix.size()));
    return;
  }
  if (path.rfind(kIpcPiecePrefix, 0) == 0) {
    if (admit(core, raw)) serve_piece(core, raw, path.substr(kIpcPiecePrefix.size()));
    return;
  }
  auto asset = asset_path_for(path);
  if (!asset) {
    finish_text(raw, 404, "Not Found", "Not Found");
    return;
  }
  serve_asset(core, std::move(request), *asset);
}

// The view's callback: nothing may escape it (an exception would end the process). An IPC request
// that fails here is still answered, by its resolver.
void on_request(WebKitURISchemeRequest* raw, gpointer data) {
  try {
    serve_request(*static_cast<AppCore*>(data), raw);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "请求处理出错: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "请求处理出错\n");
  }
}

}  // namespace

void parse_and_route(std::shared_ptr<AppCore> core, std::string name, bool json, GBytesPtr body,
                     Resolver resolver) {
  const std::uint64_t page_load = core->page_load.load();
  if (g_bytes_get_size(body.get()) <= kParseInline) {
    bool ok = false;
    Json args = parse_args(json, body.get(), resolver, &ok);
    if (ok) route(*core, std::move(name), std::move(args), resolver, page_load);
    return;
  }
  core->workers.spawn([core, name = std::move(name), json, body = std::shared_ptr<GBytes>(body.release(), g_bytes_unref),
                       resolver, page_load]() mutable {
    bool ok = false;
    Json args = parse_args(json, body.get(), resolver, &ok);
    if (!ok) return;
    core->main_queue.post([core, name = std::move(name), args = std::move(args), resolver, page_load]() mutable {
      route(*core, std::move(name), std::move(args), resolver, page_load);
    });
  });
}

void register_app_scheme(AppCore& core, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace kq::shell
