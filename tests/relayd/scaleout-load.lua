-- The scale-out test's load, for wrk: POST /push/send rotating over the device tokens in
-- DEVICE_TOKENS (comma-separated). Each title names its device and is unique, so that the test
-- can tell every delivered push apart. Answers are counted by status; the apns-id of every 200
-- is kept, since a 200 tells neither which request it answers nor which device it was for, but
-- its apns-id is the one the device receives. done() writes it all to RESULT_FILE:
--   requests N / sent N / error KIND N / status CODE proxy|relay N / device INDEX sent N /
--   accepted APNS-ID
local tokens = {}
for token in string.gmatch(os.getenv("DEVICE_TOKENS") or "", "[^,]+") do
  table.insert(tokens, token)
end
local headers = {["Content-Type"] = "application/json"}
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_id", #threads)
end

function init()
  sent = 0
  sent_per_device = {}
  statuses = {}
  accepted = {}
end

function request()
  sent = sent + 1
  local device = (sent + thread_id) % #tokens + 1
  sent_per_device[device] = (sent_per_device[device] or 0) + 1
  local body = string.format('{"title":"d%d t%d n%d","subTitle":"scale-out","deviceToken":"%s"}',
                             device, thread_id, sent, tokens[device])
  return wrk.format("POST", nil, headers, body)
end

function response(status, _, body)
  -- relayd answers JSON; an answer of the proxy itself (a request it could not pass on) is not.
  local source = string.sub(body or "", 1, 1) == "{" and "relay" or "proxy"
  local key = status .. " " .. source
  statuses[key] = (statuses[key] or 0) + 1
  if status == 200 then
    table.insert(accepted, string.match(body, '"apnsId":"([^"]+)"') or "none")
  end
end

function done(summary)
  local out = assert(io.open(os.getenv("RESULT_FILE"), "w"))
  out:write(string.format("requests %d\n", summary.requests))
  for _, kind in ipairs({"connect", "read", "write", "timeout"}) do
    out:write(string.format("error %s %d\n", kind, summary.errors[kind]))
  end
  local total_sent, per_device, by_status = 0, {}, {}
  for _, thread in ipairs(threads) do
    total_sent = total_sent + thread:get("sent")
    for device, n in pairs(thread:get("sent_per_device")) do
      per_device[device] = (per_device[device] or 0) + n
    end
    for key, n in pairs(thread:get("statuses")) do
      by_status[key] = (by_status[key] or 0) + n
    end
    for _, id in ipairs(thread:get("accepted")) do
      out:write("accepted " .. id .. "\n")
    end
  end
  out:write(string.format("sent %d\n", total_sent))
  for key, n in pairs(by_status) do
    out:write(string.format("status %s %d\n", key, n))
  end
  for device, n in pairs(per_device) do
    out:write(string.format("device %d sent %d\n", device, n))
  end
  out:close()
end
