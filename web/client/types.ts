// Shared types of the model access layer.

export type MessageRole = "system" | "user" | "assistant" | "tool";

export interface TextPart {
  type: "text";
  text: string;
}

export interface ImagePart {
  type: "image_url";
  image_url: { url: string };
}

export type ContentPart = TextPart | ImagePart;

export interface ModelRequestMessage {
  role: MessageRole;
  content: string | ContentPart[];
}

export const ROLES: readonly MessageRole[] = ["system", "user", "assistant"];

export interface ToolCall {
  id: string;
  type?: string;
  index?: number;
  function: { name: string; arguments?: string };
  content?: string;
  isError?: boolean;
  errorMsg?: string;
}

/** OpenAI function-tool definition. */
export interface ToolDefinition {
  type: "function";
  function: { name: string; description?: string; parameters?: unknown };
}

export interface ToolResult {
  data?: unknown;
  status?: number;
  statusText?: string;
}

export type ToolFunction = (args: any) => Promise<ToolResult> | ToolResult;
export type ToolFunctions = Record<string, ToolFunction>;

/** What onFinish receives: the browser response or the host's response record. */
export interface ResponseRecord {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  ok?: boolean;
}
export type ChatResponse = Response | ResponseRecord;

export interface ChatConfig {
  model: string;
  providerName?: string;
  stream?: boolean;
  size?: string;
  quality?: string;
  style?: string;
}

export interface ChatCallOptions {
  messages: ModelRequestMessage[];
  config: ChatConfig;
  onUpdate?: (message: string, chunk: string) => void;
  onFinish: (message: string, response: ChatResponse) => void;
  onError?: (err: Error) => void;
  onController?: (controller: AbortController) => void;
  onBeforeTool?: (tool: ToolCall) => void;
  onAfterTool?: (tool: ToolCall) => void;
  requestTimeoutMs?: number;
}

export interface SpeechOptions {
  model: string;
  input: string;
  voice: string;
  response_format?: string;
  speed?: number;
  onController?: (controller: AbortController) => void;
}

export interface LLMUsage {
  used: number;
  total: number;
}

export interface ModelEntryLike {
  name: string;
  displayName?: string;
  available: boolean;
  sorted: number;
  provider?: { id: string; providerName: string; providerType: string; sorted: number };
  isDefault?: boolean;
}

export interface ProviderAdapter {
  disableListModels?: boolean;
  path(relative: string, ...rest: unknown[]): string;
  extractMessage(res: any): any;
  speech(options: SpeechOptions): Promise<ArrayBuffer>;
  chat(options: ChatCallOptions): Promise<void>;
  usage(): Promise<LLMUsage>;
  models(): Promise<ModelEntryLike[]>;
}

/** Result of a reasoning-aware chunk parser. */
export interface ReasoningChunk {
  isThinking: boolean;
  content: string | undefined;
}
