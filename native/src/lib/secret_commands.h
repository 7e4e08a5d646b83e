// Commands of ours for the page's settings: the keyring entries of the two API keys, the AI
// gateway's host and whether the relay has its access key.
//   secret_read  {name}         -> JSON string, the key ("" when there is none)
//   secret_write {name, value}  -> null; an empty value removes the entry
//   gateway_host {}             -> JSON string, the host of the relay's base address
//   gateway_access {}           -> JSON null when the relay has an access key, else the one-line
//                                  text of what to set (the relay's own message; never the key)
// `name` is "anthropic" or "openai". Failures are one-line Chinese texts that never hold a key.
#pragma once

namespace kq::shell {
struct Invocation;
}

namespace kq::secrets {

void run_secret_read(kq::shell::Invocation& inv);   // blocking: run on the worker pool
void run_secret_write(kq::shell::Invocation& inv);  // blocking: run on the worker pool
void run_gateway_host(kq::shell::Invocation& inv);  // cheap: may run at once
void run_gateway_access(kq::shell::Invocation& inv);  // cheap: may run at once

}  // namespace kq::secrets
