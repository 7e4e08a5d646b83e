// The one HTTP client of the relay, on libcurl: one thread of its own drives every transfer
// through one multi handle, so connections and TLS sessions to the gateway are kept and reused,
// and no worker thread waits on the network.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace kq::relay {

class GatewayRequest;

struct TransferEnd {
  bool complete = false;       // the answer was read to its end
  bool stopped = false;        // the sink asked to stop
  bool head_received = false;  // the final answer's head had come
  long status = 0;
  std::string error;           // the HTTP client's description of the failure, if any
};

// How one answer is handed over. Every call runs on the client's thread; end() comes exactly once.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // One header line without its line end, status lines of interim and proxy answers included.
  virtual void header_line(std::string_view line) { (void)line; }
  // The final answer's head is complete (`length`: its Content-Length, -1 when it has none);
  // false stops the transfer.
  virtual bool head(long status, curl_off_t length) {
    (void)status;
    (void)length;
    return true;
  }
  // The next piece of the body; false stops the transfer.
  virtual bool piece(std::string_view bytes) = 0;
  virtual void end(TransferEnd end) = 0;
  // True once nobody waits for the answer any more (the page that asked has gone): the client
  // then ends the transfer without waiting for its next piece. Checked at least once a second.
  virtual bool abandoned() const { return false; }
};

class RelayClient {
 public:
  struct Impl;
  explicit RelayClient(std::unique_ptr<Impl> impl);
  ~RelayClient();

  // A new easy handle with the client's configuration (time-outs, HTTP/1.1, trusted roots,
  // shared caches); null when libcurl cannot make one.
  CURL* new_handle() const;

  // Sends the request (a request that carries a building error ends at once, as a failure).
  void send(std::unique_ptr<GatewayRequest> request, std::shared_ptr<AnswerSink> sink);

  // Interrupts the client's wait so it checks its transfers.
  void wake();

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::string_view kClientFailed = "HTTP 客户端初始化失败";

// The process's client, created on first use; a failed creation is not kept, so the next call
// tries again. Concurrent callers wait for one creation.
Result<std::shared_ptr<RelayClient>> relay_client();

// Makes the client look at its transfers now (for example after a page went away); nothing
// when no client has been made.
void wake_relay_client();

}  // namespace kq::relay
