import { BridgeError, TrustQuestionError, bridge, type TrustQuestion } from "../bridge/client";
import { t, type Key } from "../i18n";
import { confirm } from "./MessageBox";

// At most this many questions in a row (an SSH host key, then the server's certificate behind it).
const MAX_QUESTIONS = 3;

// The title and text of each question, by what is asked about and whether one was recorded before.
const TEXTS: Record<TrustQuestion["subject"], Record<"first" | "changed", [Key, Key]>> = {
  ssh: {
    first: ["trust.sshNew.title", "trust.sshNew.text"],
    changed: ["trust.sshChanged.title", "trust.sshChanged.text"],
  },
  mssql: {
    first: ["trust.mssqlNew.title", "trust.mssqlNew.text"],
    changed: ["trust.mssqlChanged.title", "trust.mssqlChanged.text"],
  },
};

function question(q: TrustQuestion): [title: string, text: string] {
  const [title, text] = TEXTS[q.subject][q.previous === null ? "first" : "changed"];
  // A bare IPv6 literal is bracketed, so the port stays readable.
  const host = q.host.includes(":") && !q.host.startsWith("[") ? `[${q.host}]` : q.host;
  return [t(title), t(text, { host, port: String(q.port), fingerprint: q.fingerprint, previous: q.previous ?? "" })];
}

// Runs a test or connect; when the core asks about a server's key or certificate, shows the fingerprints
// and records the user's answer through the core, then runs it again. Refused: fails with the question's text.
export async function withTrust<T>(run: () => Promise<T>): Promise<T> {
  for (let asked = 0; ; asked++) {
    try {
      return await run();
    } catch (e) {
      if (!(e instanceof TrustQuestionError) || asked === MAX_QUESTIONS) throw e;
      const q = e.question;
      const accept = await confirm(...question(q), t("trust.accept"), q.previous !== null);
      await bridge().invoke("trust_answer", { id: q.id, accept });
      if (!accept) throw new BridgeError(t("trust.refused", { message: q.message }));
    }
  }
}
