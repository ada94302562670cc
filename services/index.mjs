// The clinic access service as an HTTP function. Cloud Functions (2nd gen, Node 20+):
//   gcloud functions deploy clinicAccess --gen2 --runtime=nodejs20 --trigger-http \
//     --allow-unauthenticated --entry-point=clinicAccess --source=<staged folder>
// with the staged package.json's "main" naming this file. With firebase-functions:
//   export const clinicAccess = onRequest(createHandler());
// Settings come from the function's environment (see README.md).
import { createHandler } from './handler.mjs';

export { createHandler };
export const clinicAccess = createHandler();
