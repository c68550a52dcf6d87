export function servePage(options: { source: string; title?: string; production?: boolean }): Promise<{ url: string; close: () => Promise<void> }>;
export const chromiumOptions: { executablePath: string; headless: boolean; args: string[] };
