// The API reference viewer's start script, served beside Swagger UI's bundle at /api/docs/viewer/.
// No validator: Swagger UI would otherwise send the document to its public validation service.
window.ui = SwaggerUIBundle({
  url: '/api/docs/openapi.json',
  dom_id: '#swagger-ui',
  deepLinking: true,
  validatorUrl: null,
});
