'use strict';
// Names the W3C layer's classes use to reach into each other; none is exported from the package.
module.exports = {
  // Passed as the first constructor argument by the layer itself; scripts cannot make streams.
  kCreate: Symbol('create'),
  // A stream's or send group's session core (see web_transport.js).
  kCore: Symbol('core'),
  // Errors a stream from the session's cleanup: stream[kFail](error).
  kFail: Symbol('fail'),
  // A send stream's statistics as counted by this layer, for its send group.
  kStats: Symbol('stats'),
};
