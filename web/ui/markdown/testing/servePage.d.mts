export function servePage(options: { source: string; title?: string }): Promise<{ url: string; close: () => Promise<void> }>;
export const chromiumOptions: { executablePath: string; headless: boolean; args: string[] };
