-- The app's send request, as wrk sends it to relayd: POST /push/send with a JSON body.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["User-Agent"] = "Corvane/1.00 | iPhoneOS 17.2"
wrk.body = string.format('{"title":"Benchmark","subTitle":"relayd under load","deviceToken":"%s"}',
                         os.getenv("DEVICE_TOKEN"))

-- Counts answers by status, so that errors show even when they are 4xx.
local counts = {}
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init()
  statuses = {}
end

function response(status)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  for _, thread in ipairs(threads) do
    local s = thread:get("statuses")
    for status, n in pairs(s) do
      counts[status] = (counts[status] or 0) + n
    end
  end
  for status, n in pairs(counts) do
    io.write(string.format("status %d: %d\n", status, n))
  end
  io.write(string.format("p99_ms %.2f\n", latency:percentile(99) / 1000))
  io.write(string.format("rps %.1f\n", summary.requests / (summary.duration / 1e6)))
  io.write(string.format("socket_errors %d\n", summary.errors.connect + summary.errors.read +
                         summary.errors.write + summary.errors.timeout))
end
