// Beast's WebSocket over TLS, compiled once for every endpoint that uses it.
#include "wire/WebSocketConnectionImpl.h"

namespace corvane::wire {

template class WebSocketConnection<TlsTransport>;

}  // namespace corvane::wire
