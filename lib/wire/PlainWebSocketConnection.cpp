// Beast's WebSocket over plain TCP, compiled once for every endpoint that uses it.
#include "wire/WebSocketConnectionImpl.h"

namespace corvane::wire {

template class WebSocketConnection<Plain>;

}  // namespace corvane::wire
