/*
 * Runs the relay's requests through libcurl on one detached thread. send() queues a transfer under
 * a mutex and wakes that thread; loop() adds it to the multi handle, drives it, and tells its sink
 * the outcome through end(). While a transfer runs, the two curl callbacks pass header lines and
 * body pieces to the sink, and a false answer from the sink aborts it. create_client() has to
 * finish the roots, the share and the multi handle before the thread starts, because loop() and
 * new_handle() use them without a lock.
 */
#include "lib/relay/relay_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/relay/gateway_request.h"
#include "lib/relay/transfer_failure.h"

namespace kq::relay {
namespace {

constexpr long kConnectTimeoutMs = 20'000;
// Five minutes from start to last byte, connecting included, so an answer that is still flowing is
// cut off then too.
constexpr long kWholeRequestTimeoutMs = 300'000;

// In a build with KQ_TEST_HOOKS, "500" in the variable gives 500 ms in place of 20,000; an unset
// or empty variable leaves `value` as it is.
long test_override(const char* variable, long value) {
#ifdef KQ_TEST_HOOKS
  // Tests shorten the time-outs; only test builds run with KQ_TEST_COMMANDS=1 honour it.
  const char* enabled = std::getenv("KQ_TEST_COMMANDS");
  const char* text = std::getenv(variable);
  if (enabled && std::strcmp(enabled, "1") == 0 && text && *text) return std::atol(text);
#else
  (void)variable;
#endif
  return value;
}

// A variable that is set but empty counts as unset, so the default path is used instead.
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool is_directory(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The trusted roots, loaded once when the client is made: the files named by SSL_CERT_FILE and
// SSL_CERT_DIR, each standing in for the system's own bundle or folder (libcurl reads neither
// variable itself). A bundle that is named but gives no certificate fails the creation.
X509_STORE* load_roots(CURL* probe) {
  // libcurl owns the strings these will point to, so they are not freed here; they stay null when
  // it has no built-in path.
  char* default_file = nullptr;
  char* default_dir = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &default_dir);
  const char* file = non_empty_env("SSL_CERT_FILE");
  const char* dir = non_empty_env("SSL_CERT_DIR");
  const bool file_named = file != nullptr;
  if (!file) file = default_file;
  if (!dir) dir = default_dir;

  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool loaded = false;
  if (file) {
    loaded = X509_STORE_load_file(store, file) == 1;
    // A default bundle that cannot be read is tolerated, since the folder below may still supply
    // the roots.
    if (!loaded && file_named) {
      X509_STORE_free(store);
      return nullptr;
    }
  }
  // OpenSSL just registers the folder here and looks certificates up in it during verification. It
  // would accept a path that does not exist, so the directory check keeps such a path from
  // counting as loaded.
  if (dir && is_directory(dir) && X509_STORE_load_path(store, dir) == 1) loaded = true;
  if (!loaded) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

CURLcode use_roots(CURL*, void* ssl_ctx, void* store) {
  // set1 takes a reference of its own, so freeing one connection's context leaves the store alive
  // for the next. A call that took over the reference would let the first freed context release
  // it.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// One running transfer, owned by the client's thread.
struct Transfer {
  std::unique_ptr<GatewayRequest> request;
  std::shared_ptr<AnswerSink> sink;
  // Set by the callbacks when the sink returns false, so loop() can tell a wanted stop from a
  // network failure.
  bool stopped = false;
  bool head_received = false;
};

// libcurl passes one complete header line, not null-terminated. Returning anything but its byte
// count aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line goes to the sink too, as empty text, and before head(), so a sink that collects
  // headers has them all when head() runs.
  transfer->sink->header_line(line);
  if (line.empty()) {
    // The end of a head: the final answer's has a status of 200 or more; a proxy's CONNECT
    // answer leaves the response code at 0, and "100 Continue" at 100.
    long status = 0;
    CURL* handle = transfer->request->handle();
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !transfer->head_received) {
      transfer->head_received = true;
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!transfer->sink->head(status, length)) {
        // The abort reaches loop() as an error code, and this flag records that it was asked for.
        // The raw line still had its line end, so 0 differs from its size.
        transfer->stopped = true;
        return 0;
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // For an empty piece 0 equals the size given, so this reports success and not an abort.
  if (size * count == 0) return 0;
  // The view points into libcurl's buffer and is valid during this call only; a sink that keeps
  // the bytes must copy them.
  if (!transfer->sink->piece(std::string_view(data, size * count))) {
    transfer->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// Needs the transfer alive: the text is a view into the request's error buffer, and the numbers
// come from its handle.
std::string describe(CURLcode code, Transfer& transfer) {
  CURL* handle = transfer.request->handle();
  std::string_view text(transfer.request->error_buffer());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  long verify = 0;
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify);
  long sent = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent);
  // With 800 bytes sent and no head yet, request_sent is true; with 0 bytes sent, or once the head
  // has come, it is false.
  return describe_failure(TransferFailure{code, text, verify, sent > 0 && !transfer.head_received});
}

}  // namespace

struct RelayClient::Impl {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  X509_STORE* roots = nullptr;
  // One lock for each kind of shared data, indexed by curl_lock_data; new_handle() may touch the
  // share from other threads while loop() uses it.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];

  std::mutex mutex;  // guards `incoming`
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::thread thread;

  // Runs when create_client() gives up half way, so a member may still be null.
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    if (roots) X509_STORE_free(roots);
  }

  static void finish(std::unique_ptr<Transfer> transfer, TransferEnd end) {
    // The sink is moved out first because the transfer that holds it is destroyed before end() is
    // called. Both callers have taken the handle off the multi handle by then.
    auto sink = std::move(transfer->sink);
    transfer.reset();  // the connection goes back to the cache before the reply
    sink->end(std::move(end));
  }

  void loop() {
    // Keyed by easy handle because that is how libcurl names a finished transfer. This thread
    // alone touches the map, so it needs no lock.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex);
        // The swap empties the queue in one step, so send() is not held up while the handles are
        // added.
        fresh.swap(incoming);
      }
      for (auto& transfer : fresh) {
        CURL* handle = transfer->request->handle();
        // The callbacks receive this raw address. It stays valid when the unique_ptr moves into
        // `running`, since the Transfer itself does not move.
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
          transfer->sink->end(TransferEnd{false, false, false, 0, "无法开始请求"});
          continue;
        }
        running.emplace(handle, std::move(transfer));
      }
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, message->easy_handle);
        const CURLcode code = message->data.result;
        TransferEnd end;
        // A stop by the sink also ends with an error code, so it gives complete false, stopped
        // true and an error text.
        end.complete = code == CURLE_OK;
        end.stopped = transfer->stopped;
        end.head_received = transfer->head_received;
        curl_easy_getinfo(transfer->request->handle(), CURLINFO_RESPONSE_CODE, &end.status);
        if (!end.complete) end.error = describe(code, *transfer);
        finish(std::move(transfer), std::move(end));
      }
      // Transfers nobody waits for end now, not at their next piece (which may never come).
      for (auto it = running.begin(); it != running.end();) {
        if (!it->second->sink->abandoned()) {
          ++it;
          continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        // erase() returns the next entry, which keeps the iteration valid.
        it = running.erase(it);
        curl_multi_remove_handle(multi, transfer->request->handle());
        TransferEnd end;
        // Reported as stopped although no callback returned false; unlike a stop from a callback,
        // it carries no error text.
        end.stopped = true;
        end.head_received = transfer->head_received;
        curl_easy_getinfo(transfer->request->handle(), CURLINFO_RESPONSE_CODE, &end.status);
        finish(std::move(transfer), std::move(end));
      }
      // Returns early on network activity, a curl timer or a wakeup; the 1000 ms bound sets how
      // often abandoned() is checked on an idle connection. A wakeup sent before the wait begins
      // is not lost: the poll then returns at once.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

RelayClient::RelayClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The process's client is never destroyed (its thread runs until the process ends).
RelayClient::~RelayClient() = default;

CURL* RelayClient::new_handle() const {
  CURL* handle = curl_easy_init();
  if (!handle) return nullptr;
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, test_override("KQ_TEST_RELAY_CONNECT_TIMEOUT_MS", kConnectTimeoutMs));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, test_override("KQ_TEST_RELAY_TIMEOUT_MS", kWholeRequestTimeoutMs));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An address with another scheme fails with CURLE_UNSUPPORTED_PROTOCOL before anything is sent.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // A 3xx answer goes to the sink as it is; its Location is not requested.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);  // verbose output would print the key
  curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share);
  // The roots loaded at creation stand in for libcurl's default bundle.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_roots);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, impl_->roots);
  // Both callbacks expect a Transfer as their data, which loop() sets, so the handle must be run
  // through send().
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  return handle;
}

void RelayClient::send(std::unique_ptr<GatewayRequest> request, std::shared_ptr<AnswerSink> sink) {
  if (request->building_error()) {
    // This end() runs on the calling thread, before send() returns.
    sink->end(TransferEnd{false, false, false, 0, *request->building_error()});
    return;
  }
  curl_easy_setopt(request->handle(), CURLOPT_ERRORBUFFER, request->error_buffer());
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::make_unique<Transfer>(Transfer{std::move(request), std::move(sink)}));
  }
  curl_multi_wakeup(impl_->multi);
}

namespace {

std::shared_ptr<RelayClient> create_client() {
  // The result is kept: after a failure here each later call returns null, while the steps below
  // are tried again.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global) return nullptr;
  auto impl = std::make_unique<RelayClient::Impl>();
  // Needed just to ask libcurl for its built-in certificate paths.
  CURL* probe = curl_easy_init();
  if (!probe) return nullptr;
  impl->roots = load_roots(probe);
  curl_easy_cleanup(probe);
  if (!impl->roots) return nullptr;

  impl->share = curl_share_init();
  impl->multi = curl_multi_init();
  if (!impl->share || !impl->multi) return nullptr;
  // Readers and writers are treated alike: the access kind is ignored and each kind of data has
  // one exclusive lock.
  auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<RelayClient::Impl*>(user)->share_locks[data].lock();
  };
  auto unlock = [](CURL*, curl_lock_data data, void* user) {
    static_cast<RelayClient::Impl*>(user)->share_locks[data].unlock();
  };
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, static_cast<curl_lock_function>(lock));
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, static_cast<curl_unlock_function>(unlock));
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

  // The thread keeps this raw pointer; moving `impl` into the client below leaves the object where
  // it is.
  RelayClient::Impl* raw = impl.get();
  try {
    raw->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  raw->thread.detach();
  // Kept for the process's life: the loop never returns, so nothing may free what it uses.
  static std::vector<std::shared_ptr<RelayClient>>* keep = new std::vector<std::shared_ptr<RelayClient>>;
  auto client = std::shared_ptr<RelayClient>(new RelayClient(std::move(impl)));
  keep->push_back(client);
  return client;
}

}  // namespace

namespace {
std::mutex creation;
// Destroying this at exit drops one reference; the one in `keep` still holds the client for the
// running thread.
std::shared_ptr<RelayClient> the_client;
}  // namespace

Result<std::shared_ptr<RelayClient>> relay_client() {
  std::lock_guard lock(creation);
  if (!the_client) the_client = create_client();
  if (!the_client) return Error{std::string(kClientFailed)};
  return the_client;
}

void wake_relay_client() {
  // Can wait while another thread is creating the client, since creation holds the same lock.
  std::lock_guard lock(creation);
  if (the_client) the_client->wake();
}

// curl_multi_wakeup may be called from any thread, unlike the other multi calls, which loop()
// keeps to its own.
void RelayClient::wake() { curl_multi_wakeup(impl_->multi); }

}  // namespace kq::relay
