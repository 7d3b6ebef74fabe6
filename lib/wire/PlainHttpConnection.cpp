// HttpConnection over plain TCP: Beast's HTTP reads and writes, compiled here once for every
// plain server.
#include "wire/HttpConnectionImpl.h"

namespace corvane::wire {

template class HttpConnection<Plain>;

}  // namespace corvane::wire
