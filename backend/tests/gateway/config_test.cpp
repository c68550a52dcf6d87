/*
 * Checks parse_config and normalize_persona_name. parse_config turns a JSON text plus an
 * environment lookup into the gateway configuration or an error. env_with replaces the process
 * environment with a fixed map, so key references such as apiKeyEnv resolve predictably. The tests
 * cover a full valid file, a set of malformed files that must each be refused, and an empty object
 * that parses with no default upstream.
 */
#include <gtest/gtest.h>

#include "gateway/config.h"

using namespace veyra::gateway;

namespace {
// The map is copied into the lambda, so the lookup stays valid after the caller's map is gone. A
// missing key yields nullopt, which the parser sees as an unset variable.
EnvLookup env_with(std::map<std::string, std::string> m) {
  return [m](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(GatewayConfig, ReadsUpstreamsKeysPersonasAndRules) {
  // The first upstream names its key through apiKeyEnv K1, which resolves to secret-1 below. The
  // second upstream carries an inline apiKey instead.
  auto r = parse_config(R"({
    "upstreams": [
      {"name": "main", "kind": "openai", "baseUrl": "http://127.0.0.1:9/v1/", "apiKeyEnv": "K1", "defaultModel": "m1"},
      {"name": "rag", "kind": "ragflow", "baseUrl": "https://rag.example", "apiKey": "k2"}
    ],
    "default": "main",
    "personas": {"国企公文写作专家": {"systemPrompt": "写公文", "model": "m2"}},
    "safety": {"rules": [{"riskType": "sensitive_info", "severity": "high", "keywords": ["机密"], "action": "block"}]},
    "gatewayKeys": ["0123456789abcdef0123"]
  })",
                        env_with({{"K1", "secret-1"}}));
  ASSERT_TRUE(r) << r.error().message;
  auto& c = r.value();
  ASSERT_EQ(c.upstreams.size(), 2u);
  EXPECT_EQ(c.upstreams[0].base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(c.upstreams[0].api_key, "secret-1");
  EXPECT_EQ(c.default_one()->name, "main");
  // for_provider maps deepseek to the openai-kind upstream and ragflow to the ragflow one. A
  // provider with no matching upstream gives nullptr, not the default upstream.
  EXPECT_EQ(c.for_provider("deepseek")->name, "main");
  EXPECT_EQ(c.for_provider("ragflow")->name, "rag");
  EXPECT_EQ(c.for_provider("openwebui"), nullptr);
  EXPECT_EQ(c.personas.at("国企公文写作专家").system_prompt, "写公文");
  EXPECT_EQ(c.personas.at("国企公文写作专家").model, "m2");
  // This persona is absent from the file but still has a non-empty prompt, so built-in personas
  // sit alongside the configured ones.
  EXPECT_FALSE(c.personas.at("所有事项审计").system_prompt.empty());
  ASSERT_EQ(c.rules.size(), 1u);
  EXPECT_TRUE(c.rules[0].block);
  EXPECT_EQ(c.gateway_keys.size(), 1u);
}

TEST(GatewayConfig, RefusesBrokenFiles) {
  // Each text breaks one rule: invalid JSON, a non-HTTP base URL, an unknown kind, a default
  // naming no upstream, an apiKeyEnv with no value, an unknown risk type, and a pattern that is
  // not a valid regular expression.
  const char* cases[] = {
      "not json",
      R"({"upstreams": [{"name": "a", "baseUrl": "ftp://x"}]})",
      R"({"upstreams": [{"name": "a", "kind": "weird", "baseUrl": "http://x"}]})",
      R"({"upstreams": [{"name": "a", "baseUrl": "http://x"}], "default": "b"})",
      R"({"upstreams": [{"name": "a", "baseUrl": "http://x", "apiKeyEnv": "MISSING"}]})",
      R"({"safety": {"rules": [{"riskType": "nope", "keywords": ["x"]}]}})",
      R"({"safety": {"rules": [{"riskType": "sensitive_info", "patterns": ["("]}]}})",
  };
  for (auto* text : cases) EXPECT_FALSE(parse_config(text, env_with({}))) << text;
}

TEST(GatewayConfig, NoUpstreamIsValidAndLegacyNamesMapToPersonas) {
  auto r = parse_config("{}", env_with({}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->default_one(), nullptr);
  // Whitespace is trimmed and legacy display names map onto the general or writer persona. An
  // unknown name such as deepseek-chat passes through unchanged.
  EXPECT_EQ(normalize_persona_name("Veyra（国企助手）"), kGeneralPersona);
  EXPECT_EQ(normalize_persona_name(" deepseek-v4-pro "), kGeneralPersona);
  EXPECT_EQ(normalize_persona_name("Lissel（公文写作专家）"), kWriterPersona);
  EXPECT_EQ(normalize_persona_name("deepseek-chat"), "deepseek-chat");
}
