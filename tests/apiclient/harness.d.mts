// Types of harness.mjs for the TypeScript tests.
export const apiKey: string;
export function waitFor<T>(check: () => T | Promise<T>, options?: { timeout?: number; interval?: number; what?: string }): Promise<NonNullable<T>>;
export interface WebhookPost {
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}
export interface Receiver {
  url: string;
  posts: WebhookPost[];
  close(): Promise<void>;
}
export function startReceiver(): Promise<Receiver>;
export interface RunningGateway {
  url: string;
  dir: string;
  ctl(...args: string[]): Promise<any>;
  stop(): Promise<void>;
}
export function startGateway(options?: { paired?: boolean }): Promise<RunningGateway>;
