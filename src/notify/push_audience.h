#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The origin of a Web Push endpoint, which its VAPID token must name as the
// audience: "https://" + host, and ":" + port for a port other than 443.
// The host is lower case (an IPv6 literal in brackets, in its canonical
// form); user information, path, query and fragment are never part of it.
// None for anything that is not an absolute https URL with a host the push
// request could be sent to: a plain http endpoint is refused here as it is
// when a page registers it.
std::optional<std::string> pushAudience(std::string_view endpoint);

}  // namespace kestrova
