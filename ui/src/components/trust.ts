import { BridgeError, TrustQuestionError, bridge, type TrustQuestion } from "../bridge/client";
import { t } from "../i18n";
import { confirm } from "./MessageBox";

// At most this many questions in a row (an SSH host key, then the server's certificate behind it).
const MAX_QUESTIONS = 3;

function questionText(q: TrustQuestion): string {
  const values = { host: q.host, port: String(q.port), fingerprint: q.fingerprint, previous: q.previous ?? "" };
  if (q.previous === null) return t("trust.sshNew.text", values);
  return t(q.subject === "ssh" ? "trust.sshChanged.text" : "trust.mssqlChanged.text", values);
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
      const title = t(q.previous === null ? "trust.sshNew.title" : "trust.changed.title");
      const accept = await confirm(title, questionText(q), t("trust.accept"), q.previous !== null);
      await bridge().invoke("trust_answer", { id: q.id, accept });
      if (!accept) throw new BridgeError(t("trust.refused", { message: q.message }));
    }
  }
}
