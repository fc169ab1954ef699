// Types of contract.mjs for the TypeScript tests.
export const documentPath: string;
export const document: any;
export function checkReply(template: string, method: string, status: number, body: unknown): void;
export function checkWebhook(name: string, body: unknown): void;
