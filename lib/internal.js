'use strict';
// Names the W3C layer's classes use to reach into each other, and a helper for native members of
// newer builds; none is exported from the package.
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

// A native member's value, whether the build has it as a getter or as a method (its result may be
// a Promise); undefined when the build has no such member.
module.exports.readMember = (object, name) => {
  const value = object[name];
  return typeof value === 'function' ? value.call(object) : value;
};
