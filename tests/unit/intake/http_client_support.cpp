// tests/unit/intake/http_client_support.cpp: the HTTP suite's loopback client, compiled into this suite too
// rather than copied.
#include "../http/http_client.cpp"  // NOLINT(bugprone-suspicious-include)
