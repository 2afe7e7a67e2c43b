// Sound servers of a test's own, beside the test services' one: a private
// PulseAudio at an address of its own, started when the test says (after the
// program, say) with only the devices the test asks for. The microphone is a
// pipe the test writes sound into; the speakers are a null sink whose monitor
// the test can listen to, so the program's tones never reach the microphone.
//
//   const server = await soundServer();                       // not running yet
//   const app = await launch({ env: { PULSE_SERVER: server.address } });
//   await server.start({ microphone: true, speakers: true });
//   const heard = await server.listen();                      // what the speakers play
//   await server.speak(samples);                              // the microphone hears it
//   (await heard.stop())                                      // mono 16 kHz float samples
//   await server.addMicrophone();                             // a source that comes later
//   await server.hang(); await server.resume();               // stopped where it stands, then on
//   await server.stop();
import { execFile, spawn } from "node:child_process";
import { closeSync, openSync } from "node:fs";
import { open, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { waitFor, withTimeout } from "./harness.mjs";
import { RATE } from "./microphone.mjs";

const run = promisify(execFile);

const exited = (child) =>
  child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.on("exit", resolve));

export async function soundServer() {
  const dir = await mkdtemp(join(tmpdir(), "tarnwick-sound-"));
  const address = `unix:${join(dir, "native")}`;
  const microphonePipe = join(dir, "microphone");
  const env = { ...process.env, PULSE_SERVER: address };
  const pactl = (...args) => run("pactl", args, { env });
  let daemon;

  let silence;

  // An idle null sink renders up to two seconds ahead, and its monitor hears
  // a sound only once that block has run out, losing what was played
  // meanwhile (scripts/test-services does the same for its sink): a silent
  // player asking for a short latency keeps the blocks short, and a suspend
  // and resume drops the long block already rendered.
  async function keepRenderingShort() {
    const zeros = openSync("/dev/zero", "r");
    silence = spawn(
      "pacat",
      ["--playback", "--raw", "--format=float32le", `--rate=${RATE}`, "--channels=1", "--latency-msec=40", "--device=speakers"],
      { env, stdio: [zeros, "ignore", "ignore"] },
    );
    closeSync(zeros);
    await waitFor(async () => (await pactl("list", "short", "sink-inputs")).stdout.trim() !== "", { what: "the silent player" });
    await pactl("suspend-sink", "speakers", "1");
    await pactl("suspend-sink", "speakers", "0");
    await waitFor(
      async () => {
        const latency = (await run("pactl", ["list", "sinks"], { env: { ...env, LC_ALL: "C" } })).stdout.match(/^\s*Latency: (\d+) usec/m);
        return latency && Number(latency[1]) < 100_000;
      },
      { what: "the speakers rendering a short block ahead" },
    );
  }

  const server = {
    address,
    /** Starts the server with a microphone (the default source) and speakers (the default sink), or without. */
    async start({ microphone = false, speakers = false } = {}) {
      const modules = [`module-native-protocol-unix socket=${join(dir, "native")} auth-anonymous=1`];
      daemon = spawn(
        "pulseaudio",
        ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", ...modules.flatMap((m) => ["-L", m])],
        // Its own runtime folder, and not the session bus, whose name the test services' server holds.
        { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, DBUS_SESSION_BUS_ADDRESS: "disabled:" }, stdio: "ignore" },
      );
      await waitFor(() => pactl("info").then(() => true, () => false), { what: "the private sound server" });
      if (speakers) {
        await pactl("load-module", "module-null-sink", "sink_name=speakers");
        await pactl("set-default-sink", "speakers");
        await keepRenderingShort();
      }
      if (microphone) await server.addMicrophone();
    },
    /** Adds the microphone to the running server, as its default source. */
    async addMicrophone() {
      await pactl(
        "load-module",
        "module-pipe-source",
        "source_name=microphone",
        `file=${microphonePipe}`,
        "format=float32le",
        `rate=${RATE}`,
        "channels=1",
      );
      await pactl("set-default-source", "microphone");
    },
    /** The server's names of its sinks and sources. */
    async devices() {
      const names = async (kind) => (await pactl("list", "short", kind)).stdout.split("\n").filter(Boolean).map((line) => line.split("\t")[1]);
      return { sinks: await names("sinks"), sources: await names("sources") };
    },
    /** Mono 16 kHz float samples into the microphone; they reach a recording stream at once. */
    async speak(samples) {
      const pipe = await open(microphonePipe, "w");
      try {
        await pipe.write(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
      } finally {
        await pipe.close();
      }
    },
    /**
     * Records what the speakers play, from the moment it resolves until
     * `stop()`, which answers it as mono 16 kHz float samples.
     */
    async listen() {
      const recorder = spawn(
        "parec",
        ["--raw", "--format=float32le", `--rate=${RATE}`, "--channels=1", "--latency-msec=40", "--device=speakers.monitor"],
        { env, stdio: ["ignore", "pipe", "ignore"] },
      );
      const chunks = [];
      recorder.stdout.on("data", (chunk) => chunks.push(chunk));
      await waitFor(() => chunks.length > 0, { what: "the speakers' first sound (silence)" });
      return {
        async stop() {
          recorder.kill("SIGTERM");
          await withTimeout(exited(recorder), 5_000, "the end of the recording of the speakers");
          const bytes = Buffer.concat(chunks);
          const length = Math.floor(bytes.length / 4) * 4;
          return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + length));
        },
      };
    },
    /** Stops the server where it stands (SIGSTOP), as a deadlocked sound daemon hangs: it takes calls and never answers. */
    async hang() {
      daemon.kill("SIGSTOP");
    },
    /** Lets a hung server go on (SIGCONT). */
    async resume() {
      daemon.kill("SIGCONT");
    },
    async stop() {
      // A hung server would keep its end pending.
      daemon?.kill("SIGCONT");
      if (silence) {
        silence.kill("SIGTERM");
        await withTimeout(exited(silence), 5_000, "the end of the silent player").catch(() => silence.kill("SIGKILL"));
      }
      if (daemon) {
        daemon.kill("SIGTERM");
        await withTimeout(exited(daemon), 5_000, "the end of the private sound server").catch(() => daemon.kill("SIGKILL"));
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
  return server;
}

/**
 * The tones in a recording: each stretch louder than `threshold`, with its
 * peak and its frequency: the periods between its first and its last rising
 * zero crossing (each placed between its two samples) over that time.
 */
export function tonesIn(samples, threshold = 0.01) {
  const tones = [];
  let start = -1;
  let quietFor = 0;
  const close = (end) => {
    const stretch = samples.subarray(start, end);
    const crossings = [];
    let peak = 0;
    for (let i = 1; i < stretch.length; i++) {
      if (stretch[i - 1] < 0 && stretch[i] >= 0) crossings.push(i - 1 + stretch[i - 1] / (stretch[i - 1] - stretch[i]));
      peak = Math.max(peak, Math.abs(stretch[i]));
    }
    const periods = crossings.length - 1;
    const hz = periods > 0 ? Math.round((periods * RATE) / (crossings.at(-1) - crossings[0])) : 0;
    tones.push({ hz, peak, seconds: stretch.length / RATE });
  };
  for (let i = 0; i < samples.length; i++) {
    const loud = Math.abs(samples[i]) > threshold;
    if (loud && start < 0) start = i;
    quietFor = loud ? 0 : quietFor + 1;
    // A tone's own zero crossings are quiet for a sample or two; 10 ms of quiet ends it.
    if (start >= 0 && quietFor > RATE / 100) {
      close(i - quietFor + 1);
      start = -1;
    }
  }
  if (start >= 0) close(samples.length);
  return tones;
}
