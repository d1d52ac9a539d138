import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ErrorText } from "../src/components/ErrorText";

describe("an error on the page", () => {
  it("keeps its summary, the Details label and the full text apart when read as text", () => {
    const text =
      'Severity: ERROR, Code: 428C9, Message: cannot insert a non-DEFAULT value into column "g", Detail: Column "g" is a generated column., File: rewriteHandler.c, Line: 832';
    const { container } = render(<ErrorText text={text} />);
    expect(container.textContent).toBe(
      `ERROR 428C9: cannot insert a non-DEFAULT value into column "g"\nDetail: Column "g" is a generated column.\nDetails\n${text}`,
    );
    const plain = render(<ErrorText text="no such column: broken" />);
    expect(plain.container.textContent).toBe("no such column: broken");
  });
});
