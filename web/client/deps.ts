// The one seam between the model access layer and the application foundations.
// Everything the client reads from configuration, credentials, build information,
// the host bridge and the shared helpers goes through this module.
export * from "../foundation/constants";
export * from "../foundation/build";
export * from "../foundation/models";
export * from "../foundation/host";

// ---------------------------------------------------------------------------
// Interim implementations until the foundation modules are in place.

export interface ModelSettings {
  model: string;
  providerName: string;
  temperature: number;
  top_p: number;
  max_tokens: number;
  presence_penalty: number;
  frequency_penalty: number;
  size?: string;
  quality?: string;
  style?: string;
  [key: string]: unknown;
}

export const interim = {
  access: {} as Record<string, any>,
  config: {
    modelConfig: {
      model: "所有事项审计",
      providerName: "DeepSeek",
      temperature: 0.5,
      top_p: 1,
      max_tokens: 4000,
      presence_penalty: 0,
      frequency_penalty: 0,
    } as ModelSettings,
    customModels: "",
    models: [] as any[],
  },
  unauthorized: "unauthorized",
};

export function accessState(): Record<string, any> {
  return interim.access;
}
export function appConfigState() {
  return interim.config;
}
export function unauthorizedHint(): string {
  return interim.unauthorized;
}
