-- bench/intake.lua: POST "/api/v1/messages" with RECIPIENTS recipients per request (env, default 1).
-- Each request gets its own numbers so every row is a new delivery; the bearer key comes from BENCH_KEY.
-- With NOOP=1 it sends the URL's own GET instead (the no-op rate), with the same summary line.
-- KIND=reaction or KIND=reply (TARGET: the message id they name) sends that kind instead of a plain text;
-- TO fixes the recipient (a reaction to a received message must go to its chat).
local recipients = tonumber(os.getenv("RECIPIENTS") or "1")
local key = os.getenv("BENCH_KEY") or ""
local kind = os.getenv("KIND") or ""
local target = os.getenv("TARGET") or ""
local fixed_to = os.getenv("TO") or ""
local counter = 0

function setup(thread)
  thread:set("base", 6281200000000 + math.random(0, 9) * 10000000)
end

local noop = os.getenv("NOOP") == "1"

request = function()
  if noop then
    return wrk.format("GET")
  end
  counter = counter + 1
  local to = {}
  for i = 1, recipients do
    to[i] = string.format("%d", base + ((counter * recipients + i) % 9000000))
  end
  local numbers = fixed_to ~= "" and fixed_to or table.concat(to, ",")
  local body
  if kind == "reaction" then
    body = '{"to":"' .. numbers .. '","type":"reaction","reaction":{"message_id":"' .. target ..
      '","emoji":"\\ud83d\\udc4d"}}'
  elseif kind == "reply" then
    body = '{"to":"' .. numbers .. '","text":{"body":"Bench reply ' .. counter .. '"},"context":{"message_id":"' ..
      target .. '"}}'
  else
    body = '{"to":"' .. numbers .. '","text":{"body":"Bench message ' .. counter .. '"}}'
  end
  return wrk.format("POST", "/api/v1/messages",
    {["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. key}, body)
end

done = function(summary, latency, requests)
  io.write(string.format("requests=%d errors=%d duration_us=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout, summary.duration,
    latency:percentile(50), latency:percentile(99)))
end
