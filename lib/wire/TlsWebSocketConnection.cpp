// Beast's WebSocket over TLS, compiled once for every endpoint that uses it.
#include "wire/WebSocketConnectionImpl.h"

namespace corvane::wire {

template class WebSocketConnection<Tls>;

}  // namespace corvane::wire
