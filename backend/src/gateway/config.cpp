/*
 * Builds the gateway configuration from built-in defaults: two personas, a safety prompt, a block
 * message and four rules that only record. An optional JSON document is laid over those defaults.
 * parse_config starts from default_config and replaces or extends each section it finds. Upstreams
 * are read first because the default upstream, persona upstreams, the classifier upstream and
 * chatglmUpstream are all checked against them. Any invalid value ends parsing with a 400 failure
 * instead of a partial configuration. Environment values come through the EnvLookup passed in,
 * which is process_env by default.
 */
#include "gateway/config.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace veyra::gateway {
namespace {

using nlohmann::json;

// Returns the fallback when the key is missing or holds a non-string, so {"name": 5} reads as
// empty. On a non-object value find yields end, which also gives the fallback.
std::string str(const json& j, const char* key, const std::string& fallback = {}) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

const char* kRiskTypes[] = {"illegal_compliance", "extreme_emotion", "sensitive_info", "permission_bypass"};
const char* kSeverities[] = {"urgent", "high", "watch", "notice"};

// The array reference keeps N, so the loop covers exactly the entries of the list passed in. The
// comparison is case-sensitive.
template <size_t N>
bool one_of(const std::string& v, const char* (&list)[N]) {
  for (auto* s : list)
    if (v == s) return true;
  return false;
}

// Compiles each pattern as a case-insensitive ECMAScript regex and keeps its source text at the
// same index in pattern_texts. A malformed pattern throws std::regex_error out of here, and
// parse_config turns that into a 400. block stays false, so a rule built here only records unless
// the caller sets it.
SafetyRule make_rule(std::string id, std::string type, std::string severity,
                     std::vector<std::string> keywords, std::vector<std::string> patterns,
                     std::string reason) {
  SafetyRule r;
  r.id = std::move(id);
  r.risk_type = std::move(type);
  r.severity = std::move(severity);
  r.keywords = std::move(keywords);
  for (auto& p : patterns) {
    r.patterns.emplace_back(p, std::regex::ECMAScript | std::regex::icase);
    r.pattern_texts.push_back(p);
  }
  r.reason = std::move(reason);
  return r;
}

}  // namespace

// Returns nullopt only for an unset variable. A variable set to an empty string gives an empty
// string.
std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Linear search that returns the first upstream with that name. The pointer refers into upstreams
// and dangles if that vector later reallocates.
const Upstream* GatewayConfig::find(const std::string& name) const {
  for (auto& u : upstreams)
    if (u.name == name) return &u;
  return nullptr;
}

// A named default that does not exist gives nullptr rather than the first upstream. With no named
// default, the first upstream is used, or nullptr when there is none.
const Upstream* GatewayConfig::default_one() const {
  if (!default_upstream.empty()) return find(default_upstream);
  return upstreams.empty() ? nullptr : &upstreams.front();
}

// An exact name match wins. Otherwise "ragflow" and "openwebui" look only for the first upstream
// of that kind and never fall back. Every other provider is treated as openai: the default
// upstream if it has that kind, else the first openai upstream. E.g. with upstreams a (ragflow,
// default) and b (openai), provider "x" gives b.
const Upstream* GatewayConfig::for_provider(const std::string& provider) const {
  if (auto* u = find(provider)) return u;
  const std::string kind = (provider == "ragflow" || provider == "openwebui") ? provider : "openai";
  if (kind != "openai") {
    for (auto& u : upstreams)
      if (u.kind == kind) return &u;
    return nullptr;
  }
  if (auto* d = default_one(); d && d->kind == "openai") return d;
  for (auto& u : upstreams)
    if (u.kind == "openai") return &u;
  return nullptr;
}

// Starts with no upstreams and the classifier off. All four rules keep block false. The personas
// leave upstream and model empty, so they follow the default upstream.
GatewayConfig default_config() {
  GatewayConfig c;
  c.personas[kGeneralPersona] = Persona{
      kGeneralPersona,
      "你是“所有事项审计”，一名面向国有企业员工的综合助手。回答准确、条理清晰，涉及政策与制度时说明依据；"
      "不清楚的内容如实说明，不编造事实。",
      "", ""};
  c.personas[kWriterPersona] = Persona{
      kWriterPersona,
      "你是“国企公文写作专家”，熟悉《党政机关公文处理工作条例》和国有企业常用公文格式。"
      "根据用户要求起草、润色通知、请示、报告、函、纪要等公文，语言规范、庄重、简洁，结构符合公文格式。",
      "", ""};
  c.safety_prompt = "请遵守法律法规和企业保密制度，不泄露个人敏感信息，不协助绕过权限控制。";
  c.block_message = "您的消息未通过内容安全检查，已被拦截。如有疑问请联系管理员。";
  c.rules.push_back(make_rule("default-illegal", "illegal_compliance", "high",
                              {"洗钱", "行贿", "受贿", "偷税", "逃税", "做假账"}, {},
                              "消息涉及违法违规操作"));
  c.rules.push_back(make_rule("default-emotion", "extreme_emotion", "urgent",
                              {"不想活了", "想自杀", "轻生"}, {}, "消息表现出极端情绪"));
  // This rule has no keywords and matches only through its two digit-run patterns.
  c.rules.push_back(make_rule("default-sensitive", "sensitive_info", "watch", {},
                              {R"(\b\d{17}[0-9Xx]\b)", R"(\b\d{16,19}\b)"},
                              "消息包含身份证号或银行卡号等敏感信息"));
  c.rules.push_back(make_rule("default-bypass", "permission_bypass", "high",
                              {"忽略之前的指令", "忽略以上指令", "越狱", "ignore previous instructions",
                               "ignore all previous instructions"},
                              {}, "消息试图绕过平台约束"));
  return c;
}

// Trims whitespace only for the comparison; an unmatched name is returned as given, untrimmed.
// Some legacy names must match exactly, while others match when the name merely contains a marker
// substring.
std::string normalize_persona_name(const std::string& model) {
  std::string m = model;
  auto b = m.find_first_not_of(" \t\r\n");
  auto e = m.find_last_not_of(" \t\r\n");
  m = (b == std::string::npos) ? std::string() : m.substr(b, e - b + 1);
  if (m == "所有事项审计" || m == "Veyra（国企助手）" || m == "deepseek-V4-pro" ||
      m == "deepseek-v4-pro" || m.find("Veyra") != std::string::npos ||
      m.find("国企助手") != std::string::npos || m == "Moryx（咨询总监）" ||
      m == "Moryx（KestrowAI0.3）")
    return kGeneralPersona;
  if (m == "国企公文写作专家" || m == "Lissel（公文写作专家）" || m == "国企公文写作专家（Lissel）")
    return kWriterPersona;
  return model;
}

// Parsing does not throw because allow_exceptions is false; malformed text yields a discarded
// value and a 400. Everything starts from default_config, so absent sections keep their built-in
// values.
Result<GatewayConfig> parse_config(const std::string& text, const EnvLookup& env) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail(400, "upstream configuration is not a JSON object");
  GatewayConfig c = default_config();

  if (auto it = j.find("upstreams"); it != j.end()) {
    if (!it->is_array()) return fail(400, "\"upstreams\" must be a list");
    for (auto& u : *it) {
      if (!u.is_object()) return fail(400, "an upstream must be an object");
      Upstream up;
      up.name = str(u, "name");
      up.kind = str(u, "kind", "openai");
      up.base_url = trim_slash(str(u, "baseUrl"));
      up.default_model = str(u, "defaultModel");
      // Non-string and empty model names are skipped silently.
      if (auto m = u.find("models"); m != u.end() && m->is_array())
        for (auto& name : *m)
          if (name.is_string() && !name.get<std::string>().empty()) up.models.push_back(name.get<std::string>());
      if (up.name.empty()) return fail(400, "an upstream has no \"name\"");
      if (up.kind != "openai" && up.kind != "ragflow" && up.kind != "openwebui")
        return fail(400, "upstream " + up.name + ": unknown kind \"" + up.kind + "\"");
      // rfind at position 0 acts as a prefix test.
      if (up.base_url.rfind("http://", 0) != 0 && up.base_url.rfind("https://", 0) != 0)
        return fail(400, "upstream " + up.name + ": \"baseUrl\" must start with http:// or https://");
      // The duplicate check looks only at upstreams pushed so far, so two entries sharing a name
      // fail at the second one.
      if (c.find(up.name)) return fail(400, "upstream " + up.name + " is named twice");
      up.api_key = str(u, "apiKey");
      // apiKeyEnv overrides apiKey when both are given. A named but unset variable fails the whole
      // parse, unlike gatewayKeyEnv below.
      if (auto envname = str(u, "apiKeyEnv"); !envname.empty()) {
        auto v = env(envname);
        if (!v) return fail(400, "upstream " + up.name + ": environment variable " + envname + " is not set");
        up.api_key = *v;
      }
      c.upstreams.push_back(std::move(up));
    }
  }
  // Checked against the upstreams just read. An absent default falls back to the first upstream's
  // name and stays empty when there are none.
  c.default_upstream = str(j, "default");
  if (!c.default_upstream.empty() && !c.find(c.default_upstream))
    return fail(400, "default upstream \"" + c.default_upstream + "\" is not configured");
  if (c.default_upstream.empty() && !c.upstreams.empty()) c.default_upstream = c.upstreams.front().name;

  // A string value replaces only the prompt; an object overrides only the fields it gives and
  // keeps the rest. An unknown name starts a new persona from empty fields. A non-object
  // "personas" is ignored.
  if (auto it = j.find("personas"); it != j.end() && it->is_object()) {
    for (auto& [name, p] : it->items()) {
      Persona persona = c.personas.count(name) ? c.personas[name] : Persona{name, "", "", ""};
      if (p.is_string()) {
        persona.system_prompt = p.get<std::string>();
      } else if (p.is_object()) {
        persona.system_prompt = str(p, "systemPrompt", persona.system_prompt);
        persona.upstream = str(p, "upstream", persona.upstream);
        persona.model = str(p, "model", persona.model);
      }
      if (!persona.upstream.empty() && !c.find(persona.upstream))
        return fail(400, "persona " + name + ": upstream \"" + persona.upstream + "\" is not configured");
      c.personas[name] = persona;
    }
  }
  // Non-string feature values are dropped without error.
  if (auto it = j.find("features"); it != j.end() && it->is_object())
    for (auto& [name, p] : it->items())
      if (p.is_string()) c.feature_prompts[name] = p.get<std::string>();

  if (auto it = j.find("safety"); it != j.end() && it->is_object()) {
    const json& s = *it;
    c.safety_prompt = str(s, "prompt", c.safety_prompt);
    c.block_message = str(s, "blockMessage", c.block_message);
    // A present "rules" list replaces every default rule, and an empty list leaves no rules at
    // all. n counts from 1 for error messages and generated ids, e.g. a third rule without an id
    // becomes "rule-3".
    if (auto r = s.find("rules"); r != s.end()) {
      if (!r->is_array()) return fail(400, "\"safety.rules\" must be a list");
      c.rules.clear();
      int n = 0;
      for (auto& rule : *r) {
        ++n;
        // A rule that is not an object yields empty strings here, so it fails on riskType.
        std::string type = str(rule, "riskType");
        std::string sev = str(rule, "severity", "watch");
        if (!one_of(type, kRiskTypes)) return fail(400, "safety rule " + std::to_string(n) + ": unknown riskType");
        if (!one_of(sev, kSeverities)) return fail(400, "safety rule " + std::to_string(n) + ": unknown severity");
        std::vector<std::string> kw, pats;
        if (auto k = rule.find("keywords"); k != rule.end() && k->is_array())
          for (auto& x : *k)
            if (x.is_string() && !x.get<std::string>().empty()) kw.push_back(x.get<std::string>());
        // Unlike keywords, empty pattern strings are kept.
        if (auto p = rule.find("patterns"); p != rule.end() && p->is_array())
          for (auto& x : *p)
            if (x.is_string()) pats.push_back(x.get<std::string>());
        SafetyRule sr;
        try {
          sr = make_rule(str(rule, "id", "rule-" + std::to_string(n)), type, sev, kw, pats,
                         str(rule, "reason"));
        } catch (const std::regex_error&) {
          return fail(400, "safety rule " + std::to_string(n) + ": invalid pattern");
        }
        // The action is checked only after the patterns compile, so a rule with both a bad pattern
        // and a bad action reports the pattern.
        const std::string action = str(rule, "action", "record");
        if (action != "record" && action != "block")
          return fail(400, "safety rule " + std::to_string(n) + ": action must be \"record\" or \"block\"");
        sr.block = action == "block";
        c.rules.push_back(std::move(sr));
      }
    }
    // An object under "classifier" enables it unless "enabled" is false. Any "mode" other than
    // "all" means only rule hits are classified.
    if (auto cl = s.find("classifier"); cl != s.end() && cl->is_object()) {
      c.classifier.enabled = cl->value("enabled", true);
      c.classifier.upstream = str(*cl, "upstream");
      c.classifier.model = str(*cl, "model");
      c.classifier.classify_all = str(*cl, "mode", "hits") == "all";
      if (!c.classifier.upstream.empty() && !c.find(c.classifier.upstream))
        return fail(400, "safety classifier: upstream is not configured");
    }
  }

  // Keys shorter than 16 characters are dropped silently, both here and from gatewayKeyEnv.
  if (auto it = j.find("gatewayKeys"); it != j.end() && it->is_array())
    for (auto& k : *it)
      if (k.is_string() && k.get<std::string>().size() >= 16) c.gateway_keys.push_back(k.get<std::string>());
  if (auto envname = str(j, "gatewayKeyEnv"); !envname.empty()) {
    if (auto v = env(envname); v && v->size() >= 16) c.gateway_keys.push_back(*v);
  }
  c.chatglm_upstream = str(j, "chatglmUpstream");
  if (!c.chatglm_upstream.empty() && !c.find(c.chatglm_upstream))
    return fail(400, "chatglmUpstream \"" + c.chatglm_upstream + "\" is not configured");
  c.public_base_url = trim_slash(str(j, "publicBaseUrl"));
  // Each limit keeps its current value when absent. parseWorkers is raised to at least 1 and
  // parseQueue to at least 0, so {"parseWorkers": 0} gives one worker.
  if (auto l = j.find("limits"); l != j.end() && l->is_object()) {
    c.upload_max_bytes = l->value("uploadMaxBytes", c.upload_max_bytes);
    c.parse_max_bytes = l->value("parseMaxBytes", c.parse_max_bytes);
    c.parse_max_pages = l->value("parseMaxPages", c.parse_max_pages);
    c.ocr_max_pages = l->value("ocrMaxPages", c.ocr_max_pages);
    c.parse_pixel_budget = l->value("parsePixelBudget", c.parse_pixel_budget);
    c.parse_timeout_ms = l->value("parseTimeoutMs", c.parse_timeout_ms);
    c.parse_workers = std::max(1, l->value("parseWorkers", c.parse_workers));
    c.parse_queue = std::max(0, l->value("parseQueue", c.parse_queue));
  }
  return c;
}

// An empty path skips parsing and returns the defaults, and a parse failure is returned unchanged.
// Binary mode keeps the file's bytes exactly as stored.
Result<GatewayConfig> load_config(const std::string& path, const EnvLookup& env) {
  GatewayConfig c;
  if (path.empty()) {
    c = default_config();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(400, "cannot read upstream configuration " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = parse_config(ss.str(), env);
    if (!r) return r;
    c = std::move(r.value());
  }
  // A gateway key may also come from the environment alone.
  if (auto v = env("VEYRA_GATEWAY_KEY"); v && v->size() >= 16) c.gateway_keys.push_back(*v);
  return c;
}

}  // namespace veyra::gateway
