// Delivery of SMS verification codes. The default provider writes one line per code to
// standard output: "[SMS] <phone> <type> <code>" (self-hosting; an operator reads the log).
#pragma once
#include <string>

namespace veyra {

class SmsProvider {
 public:
  virtual ~SmsProvider() = default;
  // type: "login" or "reset". Returns false when the code could not be sent.
  virtual bool send(const std::string& phone, const std::string& type, const std::string& code) = 0;
};

class StdoutSms final : public SmsProvider {
 public:
  bool send(const std::string& phone, const std::string& type, const std::string& code) override;
};

}  // namespace veyra
