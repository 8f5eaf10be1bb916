// The card's sound in an AudioWorklet, where the page is cross-origin isolated: the page pulls
// the card's output into a ring they share, ahead of time; this plays it, and asks for more
// whenever it has played a block.
'use strict';

class KaloCard extends AudioWorkletProcessor {
  constructor(options) {
    super();
    var shared = options.processorOptions.shared;
    // Counts of the samples written and read so far, then the ring itself.
    this.counts = new Int32Array(shared, 0, 2);
    this.ring = new Float32Array(shared, 8);
    this.sinceAsked = 0;
  }

  process(inputs, outputs) {
    var out = outputs[0][0];
    var written = Atomics.load(this.counts, 0), read = Atomics.load(this.counts, 1);
    var n = Math.min(out.length, written - read);
    for (var i = 0; i < n; i++) out[i] = this.ring[(read + i) % this.ring.length];
    // Run dry (the page was busy): silence until it catches up.
    for (var j = n; j < out.length; j++) out[j] = 0;
    Atomics.store(this.counts, 1, read + n);
    this.sinceAsked += out.length;
    if (this.sinceAsked >= 1024) {
      this.sinceAsked = 0;
      this.port.postMessage(0);
    }
    return true;
  }
}

registerProcessor('kalo-card', KaloCard);
