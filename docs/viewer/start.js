// The API reference viewer's start script, served beside Swagger UI's bundle at /api/docs/viewer/.
// No validator: Swagger UI would otherwise send the document to its public validation service.
window.ui = SwaggerUIBundle({
  url: '/api/docs/openapi.json',
  dom_id: '#swagger-ui',
  deepLinking: true,
  // Tags start folded: with every tag unfolded, Swagger UI stops rendering operations after the first
  // few tags once a document holds as many operations as ours does.
  docExpansion: 'none',
  validatorUrl: null,
});
