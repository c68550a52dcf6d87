/*
 * Prints each code as one standard-output line under a static mutex, so concurrent sends don't
 * interleave their lines, and always reports success.
 */
#include "core/sms.h"

#include <iostream>
#include <mutex>

namespace veyra {

bool StdoutSms::send(const std::string& phone, const std::string& type, const std::string& code) {
  static std::mutex mu;
  std::lock_guard l(mu);
  std::cout << "[SMS] " << phone << " " << type << " " << code << std::endl;
  return true;
}

}  // namespace veyra
