// HttpConnection over TLS: Beast's HTTP reads and writes through an SSL stream, compiled here
// once for every TLS server.
#include "wire/HttpConnectionImpl.h"

namespace corvane::wire {

template class HttpConnection<Tls>;

}  // namespace corvane::wire
