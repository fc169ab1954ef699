// The reference's schemas as validators: every reply the tests receive, and every webhook post, is checked
// against what docs/openapi.json says of that operation (OpenAPI 3.1 schemas are JSON Schema 2020-12).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const here = path.dirname(fileURLToPath(import.meta.url));
export const documentPath = path.resolve(here, '..', '..', 'docs', 'openapi.json');
export const document = JSON.parse(readFileSync(documentPath, 'utf8'));

const ajv = new Ajv2020({ allErrors: true, strict: true, allowUnionTypes: true, discriminator: true });
addFormats(ajv);
// OpenAPI's own annotation keywords beside JSON Schema's, and the document's top-level members (the
// document is registered whole, so that its "#/components/..." references resolve; only the schemas that
// a reference names are compiled).
ajv.addVocabulary(['example', 'xml', 'externalDocs']);
ajv.addVocabulary(['openapi', 'info', 'servers', 'tags', 'paths', 'components', 'webhooks', 'security']);
ajv.addSchema(document, 'openapi');

const pointer = (...parts) => parts.map((part) => String(part).replaceAll('~', '~0').replaceAll('/', '~1')).join('/');
const compiled = new Map();
function validator(ref) {
  if (!compiled.has(ref)) compiled.set(ref, ajv.compile({ $ref: ref }));
  return compiled.get(ref);
}

function check(ref, body, what) {
  const validate = validator(ref);
  if (validate(body)) return;
  const problems = validate.errors.map((e) => `${e.instancePath || '/'} ${e.message}`).join('; ');
  throw new Error(`${what} does not match the reference: ${problems}\n${JSON.stringify(body).slice(0, 2000)}`);
}

// The documented reply of `method` `template` (a path of the document, e.g. "/api/v1/messages/{sid}")
// for this HTTP status (or its "2XX" range). Throws when the status or the body is not documented.
export function checkReply(template, method, status, body) {
  const operation = document.paths[template]?.[method.toLowerCase()];
  if (!operation) throw new Error(`${method} ${template} is not in the reference`);
  const key = [String(status), `${String(status)[0]}XX`, 'default'].find((k) => operation.responses[k]);
  if (!key) throw new Error(`${method} ${template}: status ${status} is not documented`);
  let response = operation.responses[key];
  let base = `openapi#/${pointer('paths', template, method.toLowerCase(), 'responses', key)}`;
  if (response.$ref) {
    base = `openapi${response.$ref}`;
    response = response.$ref.split('/').slice(1).reduce((node, part) => node[part], document);
  }
  const json = response.content?.['application/json'];
  if (!json) return;  // not a JSON reply
  check(`${base}/content/${pointer('application/json')}/schema`, body, `${method} ${template} (${status})`);
}

// A webhook post's body against the document's `webhooks` entry of that name.
export function checkWebhook(name, body) {
  check(`openapi#/${pointer('webhooks', name, 'post', 'requestBody', 'content', 'application/json', 'schema')}`, body, `webhook ${name}`);
}
