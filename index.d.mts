// Type declarations of the ES module entry (index.mjs): the same exports as index.d.ts.
import pkg from './index.js';

export * from './index.js';
export default pkg;
